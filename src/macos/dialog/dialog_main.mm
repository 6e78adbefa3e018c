// sayvel-dialog on macOS: the dialog runner of the settings commands, a
// small executable of its own beside the program (in the bundle's
// Contents/MacOS), started by posix/dialog_process. Its command line, its
// input and output files and its exit statuses are those of
// core/ui/dialog_kinds.h, which both dialog processes share. The
// output file is created exclusively, once the whole text is known, so its
// existence is the answer.
//
// One NSAlert with the accessory view of its kind, run modally on the main
// thread; for the API key the second button opens the key console and runs
// the same alert again.
#import <AppKit/AppKit.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "core/ui/dialog_kinds.h"
#include "core/ui/ui_text.h"

namespace {

using namespace sayvel;
using namespace sayvel::dialog_kinds;

void fail(const std::string& text) {
  std::fprintf(stderr, "sayvel-dialog: %s\n", text.c_str());
}

// The program that started this dialog: a process whose parent ends is
// given to another (launchd). A settings dialog of a program that is gone
// closes as cancelled (nobody can take its answer); alerts stay up.
pid_t g_parent = 0;

bool parent_gone() {
  return getppid() != g_parent || g_parent == 1;
}

NSString* ns(const std::string& text) {
  NSString* s = [NSString stringWithUTF8String:text.c_str()];
  return s ? s : @"";
}

std::string utf8(NSString* text) {
  const char* bytes = text.UTF8String;
  return bytes ? bytes : "";
}

bool write_output(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    fail("cannot create " + path + ": " + std::strerror(errno));
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fail("cannot write " + path + ": " + std::strerror(errno));
      close(fd);
      unlink(path.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return close(fd) == 0;
}

// The editor of the multi-line kinds: a text view in a scroll view with a
// vertical scroller and a bezel border, in the user's fixed-pitch font.
struct Editor {
  NSScrollView* scroll;
  NSTextView* text_view;
};

Editor make_editor(NSRect scroll_frame, NSRect text_frame, const std::string& text) {
  Editor e;
  e.scroll = [[NSScrollView alloc] initWithFrame:scroll_frame];
  e.scroll.hasVerticalScroller = YES;
  e.scroll.borderType = NSBezelBorder;
  e.text_view = [[NSTextView alloc] initWithFrame:text_frame];
  e.text_view.font = [NSFont userFixedPitchFontOfSize:12];
  e.text_view.string = ns(text);
  e.scroll.documentView = e.text_view;
  return e;
}

// The program removes the dialog's folder once the dialog has ended; with
// the program gone the dialog removes it itself (only a folder of the
// program's making, sayvel-dialog-XXXXXX).
void remove_folder_if_orphaned(const std::string& input_path) {
  if (!parent_gone()) return;
  NSString* folder = [ns(input_path) stringByDeletingLastPathComponent];
  if (![folder.lastPathComponent hasPrefix:@"sayvel-dialog-"]) return;
  [[NSFileManager defaultManager] removeItemAtPath:folder error:nil];
}

int run(const std::string& kind, const nlohmann::json& input, const std::string& output) {
  [NSApplication sharedApplication];
  [NSApp setActivationPolicy:NSApplicationActivationPolicyAccessory];
  [NSApp activateIgnoringOtherApps:YES];

  NSAlert* alert = [[NSAlert alloc] init];
  alert.messageText = ns(input.value("title", ""));
  alert.informativeText = ns(input.value("message", ""));
  const std::string text = input.value("text", "");

  if (kind == KIND_ALERT) {
    [alert addButtonWithTitle:ns(input.value("button", "OK"))];
    [alert runModal];
    return EXIT_ANSWERED;
  }

  [alert addButtonWithTitle:ns(ui_text::BUTTON_SAVE)];
  if (kind == KIND_API_KEY) [alert addButtonWithTitle:ns(ui_text::BUTTON_GET_FREE_KEY)];
  [alert addButtonWithTitle:ns(ui_text::BUTTON_CANCEL)];

  // Typed as Apple types it (GNUstep's -window returns id).
  NSWindow* alert_window = [alert window];
  NSTextView* editor = nil;
  NSButton* checkbox = nil;
  NSSecureTextField* key_field = nil;
  if (kind == KIND_MULTILINE) {
    Editor e = make_editor(NSMakeRect(0, 0, 450, 200), NSMakeRect(0, 0, 430, 200), text);
    editor = e.text_view;
    alert.accessoryView = e.scroll;
    [alert_window setInitialFirstResponder:editor];
  } else if (kind == KIND_TOGGLE) {
    NSView* container = [[NSView alloc] initWithFrame:NSMakeRect(0, 0, 450, 240)];
    checkbox = [[NSButton alloc] initWithFrame:NSMakeRect(0, 215, 450, 20)];
    [checkbox setButtonType:NSButtonTypeSwitch];  // NSSwitchButton
    checkbox.title = ns(ui_text::CUSTOM_PROMPT_CHECKBOX);
    checkbox.state = input.value("enabled", false) ? NSControlStateValueOn : NSControlStateValueOff;
    [container addSubview:checkbox];
    Editor e = make_editor(NSMakeRect(0, 0, 450, 210), NSMakeRect(0, 0, 430, 210), text);
    editor = e.text_view;
    [container addSubview:e.scroll];
    alert.accessoryView = container;
    [alert_window setInitialFirstResponder:editor];
  } else if (kind == KIND_API_KEY) {
    key_field = [[NSSecureTextField alloc] initWithFrame:NSMakeRect(0, 0, 400, 24)];
    key_field.font = [NSFont systemFontOfSize:13];
    key_field.stringValue = ns(text);
    key_field.placeholderString = ns(ui_text::API_KEY_PLACEHOLDER);
    alert.accessoryView = key_field;
    [alert_window setInitialFirstResponder:key_field];
  } else {
    fail("unknown dialog kind: " + kind);
    return EXIT_BAD_INPUT;
  }

  NSTimer* watch = [NSTimer timerWithTimeInterval:0.25
                                          repeats:YES
                                            block:^(NSTimer* /*timer*/) {
                                              if (parent_gone()) [NSApp abortModal];
                                            }];
  [[NSRunLoop currentRunLoop] addTimer:watch forMode:NSRunLoopCommonModes];
  for (;;) {
    NSModalResponse response = [alert runModal];
    if (parent_gone()) response = NSModalResponseAbort;  // nobody to answer to
    if (kind == KIND_API_KEY && response == NSAlertSecondButtonReturn) {
      // The key console, then the same alert again with the field as it was.
      NSURL* url = [NSURL URLWithString:ns(ui_text::keys_url())];
      if (url) [[NSWorkspace sharedWorkspace] openURL:url];
      continue;
    }
    [watch invalidate];
    if (response != NSAlertFirstButtonReturn) return EXIT_ANSWERED;  // Cancel
    break;
  }

  std::string answer;
  if (kind == KIND_API_KEY) {
    answer = utf8(key_field.stringValue);
  } else if (kind == KIND_MULTILINE) {
    answer = utf8(editor.string);
  } else {
    nlohmann::json out = {{"text", utf8(editor.string)},
                          {"enabled", checkbox.state == NSControlStateValueOn}};
    answer = out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return write_output(output, answer) ? EXIT_ANSWERED : EXIT_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
  g_parent = getppid();
  @autoreleasepool {
    if (argc != 4) {
      fail("usage: sayvel-dialog KIND INPUT OUTPUT");
      return EXIT_BAD_INPUT;
    }
    nlohmann::json input;
    try {
      std::ifstream file(argv[2], std::ios::binary);
      if (!file) {
        fail(std::string("cannot read ") + argv[2]);
        return EXIT_BAD_INPUT;
      }
      std::stringstream bytes;
      bytes << file.rdbuf();
      input = nlohmann::json::parse(bytes.str());
    } catch (const std::exception& e) {
      fail(std::string("unreadable input: ") + e.what());
      return EXIT_BAD_INPUT;
    }
    if (!input.is_object()) {
      fail("unreadable input: not an object");
      return EXIT_BAD_INPUT;
    }
    int status = EXIT_BAD_INPUT;
    try {
      status = run(argv[1], input, argv[3]);
    } catch (const std::exception& e) {
      fail(e.what());
    }
    remove_folder_if_orphaned(argv[2]);
    return status;
  }
}
