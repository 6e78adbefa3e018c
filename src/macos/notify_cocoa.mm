// The notifications seam on macOS: a failed dictation as a notification of
// the user notification center, always under one identifier, so that a
// later one (an update) takes the place of the one shown. The center
// exists only for a bundled application, and the user (or an unsigned
// bundle) may refuse it; a refusal is said once in the log, as the
// confirmations' is, and nothing else is shown: never an alert.
#import <Foundation/Foundation.h>
#import <UserNotifications/UserNotifications.h>

#include <atomic>
#include <string>

#include "core/base/log.h"
#include "macos/app_cocoa.h"
#include "platform/notify.h"

namespace sayvel::notify {

namespace {

NSString* ns(const std::string& text) {
  NSString* s = [NSString stringWithUTF8String:text.c_str()];
  return s ? s : @"";
}

std::atomic<bool> g_told_refused{false};

void tell_refused(NSError* error) {
  if (g_told_refused.exchange(true)) return;
  const char* text = error ? error.localizedDescription.UTF8String : nullptr;
  log::get("sayvel").info(std::string("Notifications are not authorised (") +
                          (text ? text : "not allowed") +
                          ") \u2014 failures are shown on the console only");
}

}  // namespace

bool failure(const std::string& text, bool /*update*/) {
  if (!app_cocoa::has_bundle()) return false;
  app_cocoa::on_main_thread([text] {
    UNUserNotificationCenter* center = [UNUserNotificationCenter currentNotificationCenter];
    UNMutableNotificationContent* content = [[UNMutableNotificationContent alloc] init];
    content.title = @"Sayvel";
    content.body = ns(text);
    // One identifier: a new request replaces the one on screen.
    UNNotificationRequest* request = [UNNotificationRequest requestWithIdentifier:@"sayvel-failure"
                                                                          content:content
                                                                          trigger:nil];
    [center requestAuthorizationWithOptions:UNAuthorizationOptionAlert
                          completionHandler:^(BOOL granted, NSError* error) {
                            if (!granted) {
                              tell_refused(error);
                              return;
                            }
                            [center addNotificationRequest:request
                                     withCompletionHandler:^(NSError* added) {
                                       if (added) tell_refused(added);
                                     }];
                          }];
  });
  return true;
}

}  // namespace sayvel::notify
