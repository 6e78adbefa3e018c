// The dialogs seam on macOS: the settings dialogs run in the dialog process
// (the shared dialog client and its protocol); the confirmations are shown
// in this process on the main thread, handed over by the command thread,
// which does not wait for them: the "Saved!" alert, and notifications,
// which need a bundle and fall back to an alert without one. Opening a web
// address goes through NSWorkspace.
#import <AppKit/AppKit.h>
#import <UserNotifications/UserNotifications.h>

#include <string>

#include "core/log.h"
#include "linux/browser_linux.h"
#include "linux/dialog_client.h"
#include "linux/notify_linux.h"
#include "macos/app_cocoa.h"
#include "platform/dialogs.h"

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
    [center requestAuthorizationWithOptions:UNAuthorizationOptionAlert
                          completionHandler:^(BOOL granted, NSError* /*error*/) {
                            if (!granted) return;
                            [center addNotificationRequest:request withCompletionHandler:nil];
                          }];
  });
}

}  // namespace

namespace dialogs {

settings_dialogs::DialogOps dialog_ops() {
  settings_dialogs::DialogOps ops;
  ops.api_key_dialog = dialog_client::api_key_dialog;
  ops.multiline = dialog_client::prompt_dialog_multiline;
  ops.with_toggle = dialog_client::prompt_dialog_with_toggle;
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

// The shared dialog client names the browser and notification entries of
// its first platform; on macOS they are the ones above.
namespace linux_browser {

bool open_url(const std::string& url) {
  return browser::open_url(url);
}

}  // namespace linux_browser

namespace linux_notify {

bool notify(const std::string& title, const std::string& subtitle, const std::string& message) {
  show_notification(title, subtitle, message);
  return true;
}

}  // namespace linux_notify

}  // namespace sayvel
