#import <AppKit/AppKit.h>

#include "macos/app_cocoa.h"

namespace sayvel::app_cocoa {

void ensure_application() {
  static bool launched = false;
  [NSApplication sharedApplication];
  if (launched) return;
  launched = true;
  [NSApp setActivationPolicy:NSApplicationActivationPolicyAccessory];
  [NSApp finishLaunching];
}

void on_main_thread(std::function<void()> task) {
  NSOperationQueue* queue = [NSOperationQueue mainQueue];
  [queue addOperationWithBlock:^{
    @autoreleasepool {
      task();
    }
  }];
}

bool has_bundle() {
  return [[NSBundle mainBundle] bundleIdentifier] != nil;
}

}  // namespace sayvel::app_cocoa
