// The tray seam on macOS: a menu-bar item titled "Sayvel" with the nine-item
// menu, its status item retitled by a 0.5 s timer in the common run-loop
// modes (so it keeps running while a menu is open). The texts, the state
// rule and what the command items do are the core's (ui_text, tray_state,
// TrayHooks::on_action); quitting is this file's.
//
// Quit goes through applicationShouldTerminate:, which flushes the log and
// ends the process with _exit(0): exit() would run static destructors under
// the key, poller and watchdog threads that are still running.
#import <AppKit/AppKit.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/settings/paths.h"
#include "core/ui/tray_state.h"
#include "core/ui/ui_text.h"
#include "macos/app_cocoa.h"
#include "platform/tray.h"
#include "posix/dialog_process.h"

// The menu items' target: every command item carries its action as its
// tag; the entries after the nine call their hooks.
@interface SayvelMenuTarget : NSObject <NSMenuDelegate>
- (instancetype)initWithHooks:(sayvel::tray::TrayHooks*)hooks
                      handler:(std::function<void(sayvel::ui_text::MenuAction)>)handler;
- (void)onItem:(id)sender;
- (void)onRecent:(id)sender;
- (void)onRetry:(id)sender;
- (void)onStartAtLogin:(id)sender;
@end

@interface SayvelAppDelegate : NSObject <NSApplicationDelegate>
@end

namespace sayvel::tray {

namespace {

NSString* ns(const std::string& text) {
  return [NSString stringWithUTF8String:text.c_str()];
}

}  // namespace

struct SayvelTray::Impl {
  config::Settings& config;
  TrayHooks hooks;
  tray_state::State state = tray_state::State::idle;
  NSStatusItem* status_bar_item = nil;
  NSMenu* menu = nil;
  NSMenuItem* status_item = nil;
  NSTimer* timer = nil;
  NSMenuItem* retry_item = nil;  // owned by the menu
  SayvelMenuTarget* target = nil;
  SayvelAppDelegate* delegate = nil;
  // Each state's image beside the title (the idle one where a state has
  // none; none at all without the icons folder).
  std::string icon_files[3];
  NSImage* icons[3] = {nil, nil, nil};

  Impl(config::Settings& c, TrayHooks h) : config(c), hooks(std::move(h)) {}

  void load_icons() {
    std::string folder;
    try {
      folder = paths::get_icons_dir() + "/";
    } catch (const std::exception&) {
      return;
    }
    for (auto s : tray_state::ALL_STATES) {
      const int i = static_cast<int>(s);
      icon_files[i] = folder + tray_state::icon_file(s);
      icons[i] = [[NSImage alloc] initWithContentsOfFile:ns(icon_files[i])];
      if (icons[i]) {
        [icons[i] setSize:NSMakeSize(18, 18)];
      } else if (i > 0) {
        icons[i] = icons[0];
        icon_files[i] = icon_files[0];
      }
    }
  }

  // The state's image on the menu-bar item.
  void show_image() {
    NSImage* image = icons[static_cast<int>(state)];
    if (!status_bar_item || !image) return;
    [status_bar_item.button setImage:image];
    [status_bar_item.button setImagePosition:NSImageLeft];
  }

  void build_menu() {
    menu = [[NSMenu alloc] initWithTitle:@"Sayvel"];
    [menu removeAllItems];
    for (const auto& item : ui_text::menu_items(Platform::macos)) {
      if (item.kind == ui_text::MenuItemKind::separator) {
        [menu addItem:[NSMenuItem separatorItem]];
        continue;
      }
      NSMenuItem* entry = [[NSMenuItem alloc] initWithTitle:ns(item.text)
                                                     action:nil
                                              keyEquivalent:@""];
      if (item.kind == ui_text::MenuItemKind::command) {
        entry.action = @selector(onItem:);
        entry.target = target;
        entry.tag = static_cast<NSInteger>(item.action);
      }
      if (item.kind == ui_text::MenuItemKind::status) status_item = entry;
      [menu addItem:entry];
      // The optional entries go with the settings items.
      if (item.action == ui_text::EXTRA_ITEMS_AFTER) add_extra_items();
    }
  }

  // The entries beyond the nine that the hooks ask for. The Recent
  // submenu is filled each time it opens (menuNeedsUpdate:).
  void add_extra_items() {
    for (const auto& extra : extra_items(hooks, Platform::macos)) {
      NSMenuItem* entry = [[NSMenuItem alloc] initWithTitle:ns(extra.text)
                                                     action:nil
                                              keyEquivalent:@""];
      switch (extra.item) {
        case ui_text::ExtraItem::recent:
          entry.submenu = [[NSMenu alloc] initWithTitle:ns(extra.text)];
          entry.submenu.delegate = target;
          break;
        case ui_text::ExtraItem::retry_last:
          entry.action = @selector(onRetry:);
          entry.target = target;
          retry_item = entry;
          break;
        case ui_text::ExtraItem::start_at_login:
          entry.action = @selector(onStartAtLogin:);
          entry.target = target;
          entry.state = hooks.start_at_login() ? NSControlStateValueOn : NSControlStateValueOff;
          break;
      }
      [menu addItem:entry];
    }
  }

  // Retry is shown while a kept recording waits, when the hooks say so.
  void refresh_retry() {
    if (retry_item && hooks.retry_shown) retry_item.hidden = !hooks.retry_shown();
  }

  void poll_status() {
    refresh_retry();
    const bool recording = hooks.is_recording && hooks.is_recording();
    const bool transcribing = hooks.is_transcribing && hooks.is_transcribing();
    auto next = tray_state::compute_state(Platform::macos, recording, transcribing);
    if (next == state) return;
    // Stored first: a title that fails to change is tried again only at
    // the next change of state.
    state = next;
    @try {
      status_item.title = ns(tray_state::status_label(state));
      show_image();
    } @catch (NSException* /*e*/) {
    }
  }

  void activate(ui_text::MenuAction action) {
    // Quit ends the application, which ends the process from
    // applicationShouldTerminate:.
    auto quit = [] { [NSApp terminate:nil]; };
    if (hooks.on_action) {
      hooks.on_action(action, quit);
    } else if (action == ui_text::MenuAction::quit) {
      quit();
    }
  }
};

SayvelTray::SayvelTray(config::Settings& config, TrayHooks hooks)
    : impl_(std::make_unique<Impl>(config, std::move(hooks))) {
  app_cocoa::ensure_application();
  Impl* impl = impl_.get();
  impl_->target = [[SayvelMenuTarget alloc]
      initWithHooks:&impl_->hooks
            handler:[impl](ui_text::MenuAction action) { impl->activate(action); }];
  impl_->delegate = [[SayvelAppDelegate alloc] init];
  [NSApp setDelegate:impl_->delegate];
  impl_->build_menu();
  impl_->refresh_retry();
  impl_->load_icons();
  impl_->timer = [NSTimer timerWithTimeInterval:impl_->hooks.poll_interval_ms / 1000.0
                                        repeats:YES
                                          block:^(NSTimer* /*timer*/) {
                                            impl->poll_status();
                                          }];
  [[NSRunLoop mainRunLoop] addTimer:impl_->timer forMode:NSRunLoopCommonModes];
}

SayvelTray::~SayvelTray() {
  [impl_->timer invalidate];
}

void SayvelTray::run() {
  impl_->status_bar_item =
      [[NSStatusBar systemStatusBar] statusItemWithLength:NSVariableStatusItemLength];
  impl_->status_bar_item.button.title = @"Sayvel";
  impl_->show_image();
  impl_->status_bar_item.menu = impl_->menu;
  [NSApp run];
}

std::vector<std::string> SayvelTray::menu_texts() const {
  std::vector<std::string> out;
  for (NSMenuItem* item in impl_->menu.itemArray) {
    if (item.hidden) continue;
    out.push_back(item.isSeparatorItem ? "---" : std::string(item.title.UTF8String));
  }
  return out;
}

void SayvelTray::activate(ui_text::MenuAction action) {
  impl_->activate(action);
}

std::string SayvelTray::icon_path() const {
  return impl_->icon_files[static_cast<int>(impl_->state)];
}

}  // namespace sayvel::tray

@implementation SayvelMenuTarget {
  sayvel::tray::TrayHooks* _hooks;
  std::function<void(sayvel::ui_text::MenuAction)> _handler;
}

- (instancetype)initWithHooks:(sayvel::tray::TrayHooks*)hooks
                      handler:(std::function<void(sayvel::ui_text::MenuAction)>)handler {
  if ((self = [super init])) {
    _hooks = hooks;
    _handler = std::move(handler);
  }
  return self;
}

- (void)onItem:(id)sender {
  _handler(static_cast<sayvel::ui_text::MenuAction>([(NSMenuItem*)sender tag]));
}

// The Recent submenu, asked afresh each time it opens.
- (void)menuNeedsUpdate:(NSMenu*)menu {
  [menu removeAllItems];
  std::vector<std::string> texts = _hooks->recent_texts();
  if (texts.empty()) {
    [menu addItem:[[NSMenuItem alloc] initWithTitle:@(sayvel::ui_text::RECENT_NONE_YET)
                                             action:nil
                                      keyEquivalent:@""]];
    return;
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    NSString* title = [NSString stringWithUTF8String:texts[i].c_str()];
    NSMenuItem* entry = [[NSMenuItem alloc] initWithTitle:title ? title : @""
                                                   action:@selector(onRecent:)
                                            keyEquivalent:@""];
    entry.target = self;
    entry.tag = static_cast<NSInteger>(i);
    [menu addItem:entry];
  }
}

- (void)onRecent:(id)sender {
  _hooks->on_recent(static_cast<std::size_t>([(NSMenuItem*)sender tag]));
}

- (void)onRetry:(id)sender {
  (void)sender;
  _hooks->retry_last();
}

- (void)onStartAtLogin:(id)sender {
  NSMenuItem* item = (NSMenuItem*)sender;
  bool on = item.state != NSControlStateValueOn;
  _hooks->set_start_at_login(on);
  item.state = _hooks->start_at_login() ? NSControlStateValueOn : NSControlStateValueOff;
}

@end

@implementation SayvelAppDelegate

- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
  (void)sender;
  // Open dialog processes end with the program.
  sayvel::dialog_process::end_all();
  sayvel::log::flush();
  _exit(0);
}

@end
