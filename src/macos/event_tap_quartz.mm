// The event-tap seam on macOS: the Quartz event tap, the modifier-flag and
// key-down readings of the poller, the wake notification, and the
// permissions asked for before the tap. Each entry is one direct framework
// call; what the events mean is decided in core/macos/hotkey_mac, the tap's
// health in core/macos/tap_health_mac, what the permissions' answers mean
// in core/macos/permissions_mac.
//
// A tap's record holds the core's callback and is the tap's user data. The
// watchdog leaves replaced taps attached where they are, so a record that
// was attached is kept for the life of the process: the system may still
// call its callback.
#import <AVFoundation/AVFoundation.h>
#import <AppKit/AppKit.h>
#include <ApplicationServices/ApplicationServices.h>
#include <CoreFoundation/CoreFoundation.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/event_tap.h"

namespace sayvel::event_tap {

struct Tap {
  tap_event::TapCallback callback;
  CFMachPortRef port = nullptr;
  CFRunLoopSourceRef source = nullptr;
  ~Tap() {
    if (source) CFRelease(source);
    if (port) CFRelease(port);
  }
};

struct RunLoop {
  CFRunLoopRef loop = nullptr;
};

namespace {

std::mutex attached_mutex;
std::vector<TapRef>& attached_taps() {
  static std::vector<TapRef> taps;
  return taps;
}

// Runs on the thread whose run loop holds the tap's source. The tap only
// listens: the event goes on unchanged whatever is returned.
CGEventRef on_tap_event(CGEventTapProxy /*proxy*/, CGEventType type, CGEventRef event,
                        void* user_info) {
  auto* tap = static_cast<Tap*>(user_info);
  // The notices that the system disabled the tap carry no key (and need
  // not carry an event): the core enables the tap again.
  if (type == kCGEventTapDisabledByTimeout || type == kCGEventTapDisabledByUserInput) {
    tap_event::TapEvent notice;
    notice.type = type == kCGEventTapDisabledByTimeout
                      ? tap_event::EVENT_TAP_DISABLED_BY_TIMEOUT
                      : tap_event::EVENT_TAP_DISABLED_BY_USER_INPUT;
    try {
      tap->callback(notice);
    } catch (...) {
    }
    return event;
  }
  if (!event) return event;
  @autoreleasepool {
    tap_event::TapEvent e;
    e.type = static_cast<int>(type);
    e.keycode = static_cast<int>(CGEventGetIntegerValueField(event, kCGKeyboardEventKeycode));
    e.autorepeat = CGEventGetIntegerValueField(event, kCGKeyboardEventAutorepeat) != 0;
    try {
      tap->callback(e);
    } catch (...) {
    }
  }
  return event;
}

}  // namespace

TapRef create_event_tap(tap_event::TapCallback callback) {
  auto tap = std::make_shared<Tap>();
  tap->callback = std::move(callback);
  tap->port =
      CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionListenOnly,
                       tap_event::TAP_EVENT_MASK, on_tap_event, tap.get());
  if (!tap->port) return nullptr;
  return tap;
}

RunLoopRef current_run_loop() {
  thread_local RunLoop loop{CFRunLoopGetCurrent()};
  return &loop;
}

void add_tap_to_run_loop(const TapRef& tap, RunLoopRef loop) {
  tap->source = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, tap->port, 0);
  if (!tap->source) throw std::runtime_error("CFMachPortCreateRunLoopSource failed");
  CFRunLoopAddSource(loop->loop, tap->source, kCFRunLoopCommonModes);
  std::lock_guard lock(attached_mutex);
  attached_taps().push_back(tap);
}

void enable_tap(const TapRef& tap, bool enable) {
  CGEventTapEnable(tap->port, enable);
}

bool tap_is_enabled(const TapRef& tap) {
  return CGEventTapIsEnabled(tap->port);
}

void run_current_run_loop() {
  // CFRunLoopRun returns only when the loop has no source left.
  for (;;) {
    CFRunLoopRun();
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

std::uint64_t modifier_flags() {
  return CGEventSourceFlagsState(kCGEventSourceStateHIDSystemState);
}

double seconds_since_last_key_down() {
  return CGEventSourceSecondsSinceLastEventType(kCGEventSourceStateCombinedSessionState,
                                                kCGEventKeyDown);
}

void register_wake_handler(std::function<void()> on_wake) {
  // The workspace's own notification center posts the wake notification;
  // the default center never sees it. No queue: the handler runs on the
  // posting thread, the main thread while the tray's loop runs.
  [[[NSWorkspace sharedWorkspace] notificationCenter]
      addObserverForName:NSWorkspaceDidWakeNotification
                  object:nil
                   queue:nil
              usingBlock:^(NSNotification* /*note*/) {
                on_wake();
              }];
}

permissions_mac::Status permission_status() {
  permissions_mac::Status status;
  status.input_monitoring = CGPreflightListenEventAccess();
  status.accessibility_trusted = AXIsProcessTrusted();
  switch ([AVCaptureDevice authorizationStatusForMediaType:AVMediaTypeAudio]) {
    case AVAuthorizationStatusNotDetermined:
      status.microphone = permissions_mac::Microphone::not_determined;
      break;
    case AVAuthorizationStatusRestricted:
      status.microphone = permissions_mac::Microphone::restricted;
      break;
    case AVAuthorizationStatusDenied:
      status.microphone = permissions_mac::Microphone::denied;
      break;
    case AVAuthorizationStatusAuthorized:
      status.microphone = permissions_mac::Microphone::authorized;
      break;
  }
  return status;
}

bool request_listen_access() {
  return CGRequestListenEventAccess();
}

void request_microphone_access(std::function<void(bool granted)> on_answer) {
  [AVCaptureDevice requestAccessForMediaType:AVMediaTypeAudio
                           completionHandler:^(BOOL granted) {
                             on_answer(granted);
                           }];
}

}  // namespace sayvel::event_tap
