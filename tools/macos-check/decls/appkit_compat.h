// The AppKit members that src/macos/ uses and GNUstep lacks, declared with
// Apple's signatures (AppKit documentation) so that calls to them are
// type-checked like any other. Compile check only: reached through
// shim/AppKit/AppKit.h after GNUstep's own AppKit.
#pragma once

#include "availability.h"

// Apple's nil is nullptr in C++; GNUstep's is (id)0, which does not convert
// to a SEL or a block.
#if defined(__cplusplus)
#undef nil
#define nil nullptr
#endif

// GNUstep declares the delegate protocol only among its own extensions,
// which the check hides (NO_GNUSTEP); Apple's methods in it are optional.
#if NO_GNUSTEP
@protocol NSApplicationDelegate <NSObject>
@end
#endif

@interface NSApplication (SayvelCheckCompat)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
// macOS 14's successor of activateIgnoringOtherApps:, which 13 lacks.
- (void)activate API_AVAILABLE(macos(14.0));
@end

@interface NSStatusItem (SayvelCheckCompat)
@property(readonly, strong) NSStatusBarButton* button;
@end

@interface NSMenuItem (SayvelCheckCompat)
@property(getter=isHidden) BOOL hidden;
@end

static const NSAlertStyle NSAlertStyleInformational = 1;
static const NSAlertStyle NSAlertStyleWarning = 0;

@interface NSAlert (SayvelCheckCompat)
@property(strong) NSView* accessoryView;
@end

static const NSBezelStyle NSBezelStyleRounded = NSRoundedBezelStyle;

@interface NSButton (SayvelCheckCompat)
+ (instancetype)buttonWithTitle:(NSString*)title target:(id)target action:(SEL)action;
+ (instancetype)checkboxWithTitle:(NSString*)title target:(id)target action:(SEL)action;
@property(copy) NSColor* bezelColor;
@end

@interface NSTextField (SayvelCheckCompat)
+ (instancetype)labelWithString:(NSString*)stringValue;
@property(copy) NSString* placeholderString;
@end

@interface NSMenu (SayvelCheckCompat)
- (void)removeAllItems;
@end

// NSAppearanceCustomization, which NSWindow adopts.
@interface NSWindow (SayvelCheckCompat)
@property(strong) NSAppearance* appearance;
@end

// The button types' current names (GNUstep has only the old ones, which
// Apple deprecates).
static const NSButtonType NSButtonTypeSwitch = NSSwitchButton;

// NSEventType's current name for the application-defined event.
static const NSEventType NSEventTypeApplicationDefined = NSApplicationDefined;
