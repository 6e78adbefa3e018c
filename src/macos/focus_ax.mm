// The focus seam on macOS: the frontmost application's bundle identifier
// from NSWorkspace and, for a browser, its focused window's title through
// the Accessibility API. The tables and the matching are core/remote_detect's.
#import <AppKit/AppKit.h>
#include <ApplicationServices/ApplicationServices.h>
#include <CoreFoundation/CoreFoundation.h>

#include <string>

#include "core/dictation/remote_detect.h"
#include "macos/cf_ref.h"
#include "platform/focus.h"

namespace sayvel::focus {

namespace {

// A browser that hangs must not stall the delivery of the text.
constexpr float AX_TIMEOUT_SECONDS = 1.0f;

bool browser_has_remote_title() {
  @autoreleasepool {
    NSRunningApplication* front = [[NSWorkspace sharedWorkspace] frontmostApplication];
    if (!front) return false;
    cf::Ref<AXUIElementRef> app(AXUIElementCreateApplication(front.processIdentifier));
    if (!app) return false;
    AXUIElementSetMessagingTimeout(app.get(), AX_TIMEOUT_SECONDS);

    cf::Ref<CFTypeRef> window;
    if (AXUIElementCopyAttributeValue(app.get(), kAXFocusedWindowAttribute, window.out()) !=
            kAXErrorSuccess ||
        !window)
      return false;
    cf::Ref<CFTypeRef> title;
    if (AXUIElementCopyAttributeValue(static_cast<AXUIElementRef>(window.get()), kAXTitleAttribute,
                                      title.out()) != kAXErrorSuccess ||
        !title || CFGetTypeID(title.get()) != CFStringGetTypeID())
      return false;
    NSString* text = (__bridge NSString*)title.get();
    const char* utf8 = text.UTF8String;
    if (!utf8 || !*utf8) return false;
    return remote_detect::title_has_remote_keyword(utf8);
  }
}

}  // namespace

bool is_remote_desktop_focused() {
  @autoreleasepool {
    NSRunningApplication* front = [[NSWorkspace sharedWorkspace] frontmostApplication];
    if (!front) return false;
    NSString* bundle = front.bundleIdentifier;
    std::string id = bundle ? std::string(bundle.UTF8String ? bundle.UTF8String : "") : "";
    try {
      return remote_detect::is_remote_macos(id, browser_has_remote_title);
    } catch (...) {
      return false;
    }
  }
}

}  // namespace sayvel::focus
