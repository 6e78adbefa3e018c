// The UserNotifications members that src/macos/ uses, declared from
// Apple's documented signatures (GNUstep has no such framework). Compile
// check only.
#pragma once

#import <Foundation/Foundation.h>

// Each option is a bit of its own, so a request for several joins them with |: sound and alert
// together are 2 | 4 = 6.
typedef NS_OPTIONS(NSUInteger, UNAuthorizationOptions) {
  UNAuthorizationOptionBadge = (1 << 0),
  UNAuthorizationOptionSound = (1 << 1),
  UNAuthorizationOptionAlert = (1 << 2),
};

// Read-only base of the mutable class below. A request takes its content as this type, so a
// filled-in mutable object passes without a cast.
@interface UNNotificationContent : NSObject <NSCopying>
@property(readonly, copy) NSString* title;
@property(readonly, copy) NSString* subtitle;
@property(readonly, copy) NSString* body;
@end

@interface UNMutableNotificationContent : UNNotificationContent
@property(copy) NSString* title;
// Declared again without readonly: this adds the setter that the base class withholds, and without
// it an assignment to the subtitle would not compile.
@property(copy) NSString* subtitle;
@property(copy) NSString* body;
@end

@interface UNNotificationTrigger : NSObject
@end

@interface UNNotificationRequest : NSObject
+ (instancetype)requestWithIdentifier:(NSString*)identifier
                              content:(UNNotificationContent*)content
                              trigger:(UNNotificationTrigger*)trigger;
@end

@interface UNUserNotificationCenter : NSObject
+ (UNUserNotificationCenter*)currentNotificationCenter;
- (void)requestAuthorizationWithOptions:(UNAuthorizationOptions)options
                      completionHandler:(void (^)(BOOL granted, NSError* error))completionHandler;
- (void)addNotificationRequest:(UNNotificationRequest*)request
         withCompletionHandler:(void (^)(NSError* error))completionHandler;
@end
