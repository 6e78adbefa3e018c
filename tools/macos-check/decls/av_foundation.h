// The AVFoundation members that src/macos/ uses, declared from Apple's
// documented signatures (GNUstep has no such framework): the capture
// device's authorisation for audio and its request, and (with its mark,
// so that a use is refused without an @available check) the newer request
// that macOS 14 added. Compile check only.
#pragma once

#import <Foundation/Foundation.h>

#include "availability.h"

typedef NSString* AVMediaType;
extern AVMediaType const AVMediaTypeAudio;

typedef NS_ENUM(NSInteger, AVAuthorizationStatus) {
  AVAuthorizationStatusNotDetermined = 0,
  AVAuthorizationStatusRestricted = 1,
  AVAuthorizationStatusDenied = 2,
  AVAuthorizationStatusAuthorized = 3,
};

@interface AVCaptureDevice : NSObject
+ (AVAuthorizationStatus)authorizationStatusForMediaType:(AVMediaType)mediaType
    API_AVAILABLE(macos(10.14));
+ (void)requestAccessForMediaType:(AVMediaType)mediaType
                completionHandler:(void (^)(BOOL granted))handler API_AVAILABLE(macos(10.14));
@end

API_AVAILABLE(macos(14.0))
@interface AVAudioApplication : NSObject
+ (void)requestRecordPermissionWithCompletionHandler:(void (^)(BOOL granted))response
    API_AVAILABLE(macos(14.0));
@end
