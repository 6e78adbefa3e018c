// The dialogs seam on macOS: the settings dialogs run in the dialog process
// (core/dialog_requests over posix/dialog_process); the confirmations are shown
// in this process on the main thread, handed over by the command thread,
// which does not wait for them: the "Saved!" alert, and notifications,
// which need a bundle and their authorisation, and fall back to an alert
// without either. Opening a web address goes through NSWorkspace.
#import <AppKit/AppKit.h>
#import <UserNotifications/UserNotifications.h>

#include <string>

#include "core/base/log.h"
#include "core/ui/dialog_requests.h"
#include "macos/app_cocoa.h"
#include "platform/dialogs.h"
#include "posix/dialog_process.h"

namespace sayvel {

namespace {

const log::Logger& logger() {
  return log::get("sayvel.tray");
}

NSString* ns(const std::string& text) {
  NSString* s = [NSString stringWithUTF8String:text.c_str()];
  return s ? s : @"";
}

// Main thread.
void run_alert(const std::string& title, const std::string& message, const std::string& button) {
  app_cocoa::ensure_application();
  NSAlert* alert = [[NSAlert alloc] init];
  alert.messageText = ns(title);
  alert.informativeText = ns(message);
  alert.alertStyle = NSAlertStyleInformational;
  [alert addButtonWithTitle:ns(button)];
  [NSApp activateIgnoringOtherApps:YES];
  [alert runModal];
}

void show_alert(const std::string& title, const std::string& message, const std::string& button) {
  app_cocoa::on_main_thread([title, message, button] { run_alert(title, message, button); });
}

// Main thread. Notifications refused (an unsigned or ad hoc signed bundle
// is refused them, and a user may turn them off): the confirmation is the
// alert a development build shows, and the log says why once.
void fall_back_to_alert(const std::string& title, const std::string& message,
                        const std::string& why) {
  static bool told = false;
  if (!told) {
    told = true;
    logger().info("Notifications are not authorised (" + why +
                  ") \u2014 confirmations are shown as alerts");
  }
  run_alert(title, message, "OK");
}

std::string reason(NSError* error, const char* otherwise) {
  if (!error) return otherwise;
  const char* text = error.localizedDescription.UTF8String;
  return text ? text : otherwise;
}

void show_notification(const std::string& title, const std::string& subtitle,
                       const std::string& message) {
  app_cocoa::on_main_thread([title, subtitle, message] {
    // The notification center exists only for a bundled application.
    if (!app_cocoa::has_bundle()) {
      run_alert(title, message, "OK");
      return;
    }
    UNUserNotificationCenter* center = [UNUserNotificationCenter currentNotificationCenter];
    UNMutableNotificationContent* content = [[UNMutableNotificationContent alloc] init];
    content.title = ns(title);
    content.subtitle = ns(subtitle);
    content.body = ns(message);
    UNNotificationRequest* request =
        [UNNotificationRequest requestWithIdentifier:[[NSUUID UUID] UUIDString]
                                             content:content
                                             trigger:nil];
    // The handlers run on a queue of the center's: the alert goes back to
    // the main thread.
    void (^fall_back)(std::string) = ^(std::string why) {
      app_cocoa::on_main_thread([title, message, why] { fall_back_to_alert(title, message, why); });
    };
    [center requestAuthorizationWithOptions:UNAuthorizationOptionAlert
                          completionHandler:^(BOOL granted, NSError* error) {
                            if (!granted) {
                              fall_back(reason(error, "not allowed"));
                              return;
                            }
                            [center addNotificationRequest:request
                                     withCompletionHandler:^(NSError* added) {
                                       if (added) fall_back(reason(added, "not shown"));
                                     }];
                          }];
  });
}

}  // namespace

namespace dialogs {

settings_dialogs::DialogOps dialog_ops() {
  settings_dialogs::DialogOps ops;
  ops.api_key_dialog = [](const std::string& current_key) {
    return dialog_requests::api_key_dialog(dialog_process::run_request, current_key);
  };
  ops.multiline = [](const std::string& title, const std::string& message,
                     const std::string& initial) {
    return dialog_requests::prompt_dialog_multiline(dialog_process::run_request, title, message,
                                                    initial);
  };
  ops.with_toggle = [](const std::string& title, const std::string& message,
                       const std::string& initial, bool enabled) {
    return dialog_requests::prompt_dialog_with_toggle(dialog_process::run_request, title, message,
                                                      initial, enabled);
  };
  ops.alert = show_alert;
  ops.notify = show_notification;
  ops.open_browser = [](const std::string& url) { browser::open_url(url); };
  return ops;
}

}  // namespace dialogs

namespace browser {

bool open_url(const std::string& url) {
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
    logger().warning("Not a web address: " + url);
    return false;
  }
  @autoreleasepool {
    NSURL* address = [NSURL URLWithString:ns(url)];
    if (!address || ![[NSWorkspace sharedWorkspace] openURL:address]) {
      logger().warning("Could not open " + url + " in the browser");
      return false;
    }
    return true;
  }
}

}  // namespace browser

}  // namespace sayvel
