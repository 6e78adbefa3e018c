// The AVFoundation members that src/macos/ uses, declared from Apple's
// documented signatures (GNUstep has no such framework): the capture
// device's authorisation status for audio. Compile check only.
#pragma once

#import <Foundation/Foundation.h>

typedef NSString* AVMediaType;
extern AVMediaType const AVMediaTypeAudio;

typedef NS_ENUM(NSInteger, AVAuthorizationStatus) {
  AVAuthorizationStatusNotDetermined = 0,
  AVAuthorizationStatusRestricted = 1,
  AVAuthorizationStatusDenied = 2,
  AVAuthorizationStatusAuthorized = 3,
};

@interface AVCaptureDevice : NSObject
+ (AVAuthorizationStatus)authorizationStatusForMediaType:(AVMediaType)mediaType;
@end
