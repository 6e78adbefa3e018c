// The wizard's panel. A registry of open wizards owns each one while its
// panel is up: under ARC the panel's delegate and the buttons' target are
// weak references, so a wizard that nothing else holds would be freed at
// once.
#import <AppKit/AppKit.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include "core/base/log.h"
#include "core/macos/wizard_mac.h"
#include "core/ui/onboarding.h"
#include "core/ui/ui_text.h"
#include "macos/app_cocoa.h"
#include "macos/wizard_cocoa.h"
#include "platform/dialogs.h"

namespace {

const sayvel::log::Logger& logger() {
  return sayvel::log::get("sayvel.onboarding");
}

NSString* ns(const std::string& text) {
  NSString* s = [NSString stringWithUTF8String:text.c_str()];
  return s ? s : @"";
}

NSColor* color(const char* hex) {
  auto rgb = sayvel::wizard_mac::rgb_of(hex);
  return [NSColor colorWithCalibratedRed:rgb.red green:rgb.green blue:rgb.blue alpha:1.0];
}

NSFont* font(bool bold, double size) {
  const auto& names =
      bold ? sayvel::wizard_mac::BOLD_FONT_NAMES : sayvel::wizard_mac::REGULAR_FONT_NAMES;
  for (const auto& name : names)
    if (NSFont* f = [NSFont fontWithName:ns(name) size:size]) return f;
  return bold ? [NSFont boldSystemFontOfSize:size] : [NSFont systemFontOfSize:size];
}

NSRect rect(const sayvel::onboarding::Frame& f) {
  return NSMakeRect(f.x, f.y, f.width, f.height);
}

NSTextField* label(const sayvel::onboarding::Frame& frame, NSFont* f, NSColor* text) {
  NSTextField* field = [[NSTextField alloc] initWithFrame:rect(frame)];
  field.editable = NO;
  field.selectable = NO;
  field.bordered = NO;
  field.drawsBackground = NO;
  field.backgroundColor = [NSColor clearColor];
  field.font = f;
  field.textColor = text;
  return field;
}

std::mutex registry_mutex;
NSMutableArray* registry() {
  static NSMutableArray* open_wizards = [[NSMutableArray alloc] init];
  return open_wizards;
}

}  // namespace

// Fills the area it is asked to draw with its colour; nothing without one.
@interface SayvelColorView : NSView
@property(strong) NSColor* fillColor;
@end

@implementation SayvelColorView
- (void)drawRect:(NSRect)dirtyRect {
  if (!self.fillColor) return;
  [self.fillColor setFill];
  NSRectFill(dirtyRect);
}
@end

@interface SayvelOnboardingWizard : NSObject <NSWindowDelegate>
- (instancetype)initWithSettings:(sayvel::config::Settings*)config modal:(BOOL)modal;
- (void)show;
- (void)goNext:(id)sender;
- (void)goBack:(id)sender;
- (void)openGroqConsole:(id)sender;
@end

@implementation SayvelOnboardingWizard {
  sayvel::config::Settings* _config;
  sayvel::onboarding::WizardState _state;
  BOOL _modal;
  NSPanel* _panel;
  NSTextField* _title;
  NSTextField* _body;
  NSSecureTextField* _keyField;
  NSButton* _getKey;
  NSButton* _back;
  NSButton* _next;
  NSTextField* _page;
}

- (instancetype)initWithSettings:(sayvel::config::Settings*)config modal:(BOOL)modal {
  if ((self = [super init])) {
    _config = config;
    _state.platform = sayvel::Platform::macos;
    _state.index = 0;
    _modal = modal;
  }
  return self;
}

- (NSButton*)makeButton:(const sayvel::onboarding::Frame&)frame
                  title:(NSString*)title
                 action:(SEL)action {
  NSButton* button = [[NSButton alloc] initWithFrame:rect(frame)];
  button.title = title;
  button.bezelStyle = NSBezelStyleRounded;
  button.target = self;
  button.action = action;
  return button;
}

- (void)buildWindow {
  using namespace sayvel::onboarding;
  using namespace sayvel::wizard_mac;
  _panel = [[NSPanel alloc] initWithContentRect:NSMakeRect(0, 0, WIZARD_WIDTH, WIZARD_HEIGHT)
                                      styleMask:NSWindowStyleMaskTitled | NSWindowStyleMaskClosable
                                        backing:NSBackingStoreBuffered
                                          defer:NO];
  _panel.title = @"Sayvel";
  _panel.level = NSFloatingWindowLevel;
  [_panel center];
  _panel.releasedWhenClosed = NO;
  _panel.hidesOnDeactivate = NO;
  _panel.delegate = self;
  _panel.appearance = [NSAppearance appearanceNamed:NSAppearanceNameDarkAqua];

  SayvelColorView* background =
      [[SayvelColorView alloc] initWithFrame:NSMakeRect(0, 0, WIZARD_WIDTH, WIZARD_HEIGHT)];
  background.fillColor = color(COLOR_BG);
  _panel.contentView = background;

  _title = label(TITLE_FRAME, font(true, TITLE_FONT_SIZE), color(COLOR_ACCENT));
  _body = label(BODY_FRAME, font(false, BODY_FONT_SIZE), color(COLOR_TEXT_PRIMARY));
  NSCell* bodyCell = _body.cell;
  [bodyCell setWraps:YES];
  [bodyCell setLineBreakMode:NSLineBreakByWordWrapping];

  _keyField = [[NSSecureTextField alloc] initWithFrame:rect(KEY_FIELD_FRAME)];
  _keyField.editable = YES;
  _keyField.selectable = YES;
  _keyField.bordered = YES;
  _keyField.bezeled = YES;
  _keyField.font = font(false, KEY_FIELD_FONT_SIZE);
  _keyField.textColor = color(COLOR_TEXT_PRIMARY);
  _keyField.backgroundColor = color(COLOR_SURFACE);
  _keyField.drawsBackground = YES;
  _keyField.placeholderString = ns(KEY_PLACEHOLDER);

  _getKey = [self makeButton:GET_KEY_FRAME
                       title:ns(GET_FREE_KEY)
                      action:@selector(openGroqConsole:)];
  _back = [self makeButton:BACK_FRAME title:ns(BACK) action:@selector(goBack:)];
  _next = [self makeButton:NEXT_FRAME title:@"Next" action:@selector(goNext:)];
  _next.bezelColor = color(COLOR_ACCENT);
  // Return presses Next: it is the panel's default button.
  _next.keyEquivalent = @"\r";

  _page = label(PAGE_FRAME, font(false, PAGE_FONT_SIZE), color(COLOR_TEXT_MUTED));
  // Centred by name: the raw alignment value 1 reads as centred on Apple
  // silicon and as right-aligned on Intel Macs.
  _page.alignment = NSTextAlignmentCenter;

  for (NSView* view in @[ _title, _body, _keyField, _getKey, _back, _next, _page ])
    [background addSubview:view];
}

- (void)render {
  auto view = sayvel::onboarding::screen_view(_state, *_config);
  _title.stringValue = ns(view.title);
  _body.stringValue = ns(view.body);
  _back.hidden = !view.back_visible;
  _next.title = ns(view.next_label);
  _page.stringValue = ns(view.page_label);
  _keyField.hidden = !view.key_entry_visible;
  _getKey.hidden = !view.key_entry_visible;
  if (view.key_prefill) _keyField.stringValue = ns(*view.key_prefill);
}

- (void)show {
  @try {
    sayvel::app_cocoa::ensure_application();
    [self buildWindow];
    [self render];
    [NSApp activateIgnoringOtherApps:YES];
    [_panel center];
    [_panel makeKeyAndOrderFront:nil];
    if (_modal) [NSApp runModalForWindow:_panel];
  } @catch (NSException* e) {
    std::string reason = e.reason ? e.reason.UTF8String : "unknown error";
    logger().error_with_trace("Failed to show onboarding wizard",
                              std::make_exception_ptr(std::runtime_error(reason)));
    [self unregister];
  }
}

- (void)unregister {
  std::lock_guard lock(registry_mutex);
  [registry() removeObject:self];
}

- (void)goNext:(id)sender {
  (void)sender;
  // Closing the panel below unregisters this wizard.
  SayvelOnboardingWizard* keep_alive = self;
  (void)keep_alive;
  std::string entry = _keyField.stringValue.UTF8String ? _keyField.stringValue.UTF8String : "";
  sayvel::onboarding::go_next(_state, *_config, entry);
  if (_state.finished) {
    if (_modal) [NSApp stopModal];
    [_panel close];
    return;
  }
  if (_state.save_failure) {
    // The key could not be saved: say so; the wizard stays on its key
    // screen with the key still in the field.
    NSAlert* alert = [[NSAlert alloc] init];
    alert.messageText = @(sayvel::ui_text::APP_NAME);
    alert.informativeText = @(_state.save_failure->c_str());
    alert.alertStyle = NSAlertStyleWarning;
    [alert addButtonWithTitle:@(sayvel::ui_text::BUTTON_OK)];
    _state.save_failure.reset();
    [alert runModal];
    return;
  }
  [self render];
}

- (void)goBack:(id)sender {
  (void)sender;
  if (sayvel::onboarding::go_back(_state)) [self render];
}

- (void)openGroqConsole:(id)sender {
  (void)sender;
  sayvel::browser::open_url(sayvel::ui_text::keys_url());
}

// Every closing, by finishing or by the close button. Closing writes
// nothing: the onboarding stays incomplete and an unconfirmed key is lost.
- (void)windowWillClose:(NSNotification*)notification {
  (void)notification;
  sayvel::onboarding::close(_state, *_config, "");
  if (_modal) [NSApp stopModal];
  // Unregistered on the next turn of the main loop: the panel is still in
  // its close, and this wizard is its delegate.
  NSOperationQueue* mainQueue = [NSOperationQueue mainQueue];
  [mainQueue addOperationWithBlock:^{
    [self unregister];
  }];
}

@end

namespace sayvel::wizard_cocoa {

void show_onboarding(config::Settings& config, bool modal) {
  logger().info(onboarding::creating_wizard_line(Platform::macos));
  SayvelOnboardingWizard* wizard = [[SayvelOnboardingWizard alloc] initWithSettings:&config
                                                                              modal:modal];
  {
    std::lock_guard lock(registry_mutex);
    [registry() addObject:wizard];
  }
  if ([NSThread isMainThread]) {
    [wizard show];
  } else {
    app_cocoa::on_main_thread([wizard] { [wizard show]; });
  }
}

}  // namespace sayvel::wizard_cocoa
