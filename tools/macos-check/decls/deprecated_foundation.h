// The Foundation names Apple deprecated before our deployment target
// (macOS 13), poisoned after GNUstep's Foundation (see deprecated_names.h,
// which adds AppKit's). Compile check only.
#pragma once

// -[NSString UTF8String] or cStringUsingEncoding: (10.4).
#pragma GCC poison cString lossyCString
// UNUserNotificationCenter (11.0).
#pragma GCC poison NSUserNotification NSUserNotificationCenter
// +[NSKeyedUnarchiver unarchivedObjectOfClass:fromData:error:],
// -initForReadingFromData:error: (10.14).
#pragma GCC poison unarchiveObjectWithData unarchiveObjectWithFile initForReadingWithData
// +[NSData dataWithContentsOfURL:options:error:] (10.10).
#pragma GCC poison dataWithContentsOfMappedFile
