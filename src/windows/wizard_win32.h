// The first-launch wizard as a plain Win32 window (the Windows flavour):
// a 500 x 400 dark window, centred, topmost for its first 200 ms, with
// the title, the body, the masked key entry and the "Get Free Key →" link
// on the key screen, the Next button and the page label. Return is Next
// and Escape is the close button on every screen, also in the key entry;
// closing completes the onboarding and keeps a typed key. The screens and
// what Next and close save and log are the core's (core/onboarding).
//
// Runs on the calling thread (at start-up the main thread, before the
// tray) with its own message loop; returns when the window is gone. Logs
// under "sayvel.onboarding".
#pragma once

#include <functional>
#include <string>

#include "core/settings/config.h"
#include "core/ui/onboarding.h"

namespace sayvel::wizard_win32 {

inline constexpr const wchar_t* WINDOW_CLASS = L"SayvelWizard";
inline constexpr const char* TOOLKIT_NOTE = "Windows, Win32";

// The layout: client-area rectangles in 96-DPI pixels, from the top left.
struct Box {
  int x, y, width, height;
};
inline constexpr int WIDTH = 500;
inline constexpr int HEIGHT = 400;
inline constexpr Box TITLE_BOX{32, 30, 436, 40};
inline constexpr Box BODY_BOX{32, 85, 436, 160};
inline constexpr Box KEY_AREA_BOX{32, 250, 436, 80};
inline constexpr Box NAV_ROW_BOX{32, 340, 436, 40};
inline constexpr int ENTRY_PAD_Y = 6;  // inner space above and below the entry's text
inline constexpr int LINK_GAP = 10;    // between the entry and the link
inline constexpr int NEXT_PAD_X = 20;  // the Next button's inner space
inline constexpr int NEXT_PAD_Y = 6;
inline constexpr int PAGE_TOP = 12;  // the page label's top below the row's top

inline constexpr const char* COLOR_BG = "#1e1e1e";
inline constexpr const char* COLOR_TEXT = "#f5f5f5";
inline constexpr const char* COLOR_ENTRY_BG = "#2a2a2a";
inline constexpr const char* COLOR_RING_FOCUS = "#6366f1";
inline constexpr const char* COLOR_RING = "#3a3a3a";
inline constexpr const char* COLOR_ACCENT = "#6366f1";
inline constexpr const char* COLOR_ACCENT_ACTIVE = "#818cf8";
inline constexpr const char* COLOR_NEXT_TEXT = "#ffffff";
inline constexpr const char* COLOR_MUTED = "#888888";

inline constexpr const char* LINK_TEXT = "Get Free Key \u2192";

// Control ids, for finding and driving the window.
inline constexpr int ID_TITLE = 200;
inline constexpr int ID_BODY = 201;
inline constexpr int ID_KEY = 202;
inline constexpr int ID_LINK = 203;
inline constexpr int ID_NEXT = 204;
inline constexpr int ID_PAGE = 205;

struct Options {
  // Opens GROQ_KEYS_URL; browser::open_url when empty.
  std::function<void(const std::string& url)> open_url;
  // Writes one setting; config::save_config_key when empty.
  onboarding::SaveFn save;
};

// Shows the wizard and returns when its window is gone.
void show_onboarding(config::Settings& config, const Options& options = {});

}  // namespace sayvel::wizard_win32
