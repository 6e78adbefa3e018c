// The AppKit and Foundation names Apple deprecated before our deployment
// target (macOS 13) in favour of the names beside them, from Apple's
// documentation: GNUstep declares the old names without a mark, so a use
// would pass here and warn on a Mac. Poisoned after GNUstep's headers and
// our own compatibility declarations (which may still name them), so that
// a use in src/macos/ is an error. A deprecated method whose name lives on
// in its successor's selector (stringWithCString: beside
// stringWithCString:encoding:) cannot be poisoned: check_bundle.py finds
// those calls. Compile check only.
#pragma once

#include "deprecated_foundation.h"

// NSControlStateValueOn, ...Off, ...Mixed (10.14).
#pragma GCC poison NSOnState NSOffState NSMixedState
// NSButtonTypeSwitch, NSButtonTypeRadio, NSButtonTypeMomentaryPushIn, ... (10.14).
#pragma GCC poison NSSwitchButton NSRadioButton NSMomentaryPushInButton NSPushOnPushOffButton
#pragma GCC poison NSToggleButton NSMomentaryLightButton NSMomentaryChangeButton NSOnOffButton
// NSAlertStyleInformational, ...Warning, ...Critical (10.12).
#pragma GCC poison NSInformationalAlertStyle NSWarningAlertStyle NSCriticalAlertStyle
// NSWindowStyleMask... (10.12).
#pragma GCC poison NSBorderlessWindowMask NSTitledWindowMask NSClosableWindowMask
#pragma GCC poison NSMiniaturizableWindowMask NSResizableWindowMask NSUtilityWindowMask
#pragma GCC poison NSNonactivatingPanelMask
// NSEventModifierFlag... (10.12).
#pragma GCC poison NSShiftKeyMask NSControlKeyMask NSAlternateKeyMask NSCommandKeyMask
#pragma GCC poison NSAlphaShiftKeyMask NSFunctionKeyMask
// NSTextAlignmentLeft, ...Right, ...Center, ...Justified, ...Natural (10.12).
#pragma GCC poison NSLeftTextAlignment NSRightTextAlignment NSCenterTextAlignment
#pragma GCC poison NSJustifiedTextAlignment NSNaturalTextAlignment
// NSEventType... and NSEventMaskAny (10.12).
#pragma GCC poison NSApplicationDefined NSKeyDown NSKeyUp NSFlagsChanged NSAnyEventMask
// NSModalResponseOK, ...Cancel (10.13).
#pragma GCC poison NSFileHandlingPanelOKButton NSFileHandlingPanelCancelButton
// -[NSTask executableURL], -launchAndReturnError: (10.13).
#pragma GCC poison launchPath setLaunchPath
// NSPasteboardTypeString, ...FileURL, ...URL (10.14, 10.13).
#pragma GCC poison NSStringPboardType NSFilenamesPboardType NSURLPboardType
// NSAlert (10.10).
#pragma GCC poison NSRunAlertPanel NSRunInformationalAlertPanel NSRunCriticalAlertPanel
// -[NSWorkspace openApplicationAtURL:configuration:completionHandler:] (11.0).
#pragma GCC poison launchApplication launchApplicationAtURL
// NSModalResponseOK, ...Cancel; NSAlertFirstButtonReturn, ... (10.10).
#pragma GCC poison NSOKButton NSCancelButton
#pragma GCC poison NSAlertDefaultReturn NSAlertAlternateReturn NSAlertOtherReturn NSAlertErrorReturn
// -[NSAlert beginSheetModalForWindow:completionHandler:] (10.10).
#pragma GCC poison NSBeginAlertSheet NSBeginInformationalAlertSheet NSBeginCriticalAlertSheet
// NSEventMaskKeyDown, ...KeyUp, ...FlagsChanged, ...LeftMouseDown;
// NSEventModifierFlagDeviceIndependentFlagsMask (10.12).
#pragma GCC poison NSKeyDownMask NSKeyUpMask NSFlagsChangedMask NSLeftMouseDownMask
#pragma GCC poison NSDeviceIndependentModifierFlagsMask
// NSBezelStyleRounded, ...RegularSquare, ...TexturedRounded, ...SmallSquare (10.14).
#pragma GCC poison NSRoundedBezelStyle NSRegularSquareBezelStyle NSTexturedRoundedBezelStyle
#pragma GCC poison NSSmallSquareBezelStyle
// NSCompositingOperationSourceOver (10.12).
#pragma GCC poison NSCompositeSourceOver
// NSWindowStyleMaskFullSizeContentView, ...HUDWindow, ...DocModalWindow,
// ...TexturedBackground, ...UnifiedTitleAndToolbar, ...FullScreen (10.12).
#pragma GCC poison NSFullSizeContentViewWindowMask NSHUDWindowMask NSDocModalWindowMask
#pragma GCC poison NSTexturedBackgroundWindowMask NSUnifiedTitleAndToolbarWindowMask
#pragma GCC poison NSFullScreenWindowMask
// NSPasteboardTypeTIFF, ...RTF, ...HTML, ...PDF, ...Font (10.14).
#pragma GCC poison NSTIFFPboardType NSRTFPboardType NSHTMLPboardType NSPDFPboardType
#pragma GCC poison NSFontPboardType
// NSPasteboardNameGeneral, ...Drag (10.13).
#pragma GCC poison NSGeneralPboard NSDragPboard
// -[NSWorkspace URLForApplicationWithBundleIdentifier:], -openURL: (11.0).
#pragma GCC poison fullPathForApplication openFile
// AXIsProcessTrusted (10.9).
#pragma GCC poison AXAPIEnabled
