/*
 * Decides whether the focused application shows a remote machine, from the names the caller read
 * off the system. Each platform's test looks the application up in a table of remote-desktop
 * clients first, and a hit there settles it. A browser counts only when its title says so, and the
 * title is asked for through a callback only once the browser table has matched. Nothing here
 * keeps state between calls; the tables are constant.
 */
#include "core/dictation/remote_detect.h"

#include <algorithm>

namespace sayvel::remote_detect {

// Entries must be lower case: the name is lowered before the exact lookup, so one with a capital
// would never match.
const std::vector<std::string> REMOTE_DESKTOP_EXECUTABLES = {
    "anydesk.exe",
    "cdviewer.exe",
    "jumpdesktop.exe",
    "msrdc.exe",
    "mstsc.exe",
    "nxclient.exe",
    "nxplayer.exe",
    "parsecd.exe",
    "royalts.exe",
    "rustdesk.exe",
    "screenconnect.windowsclient.exe",
    "strwinclt.exe",
    "teamviewer.exe",
    "vmware-view.exe",
    "wfica32.exe",
    "workspaces.exe",
};
const std::vector<std::string> BROWSER_EXECUTABLES = {"chrome.exe"};

// Compared byte for byte with no lowering, so the capitals here matter, unlike in the Windows and
// Linux tables.
const std::vector<std::string> REMOTE_DESKTOP_BUNDLES = {
    "com.amazon.workspaces",
    "com.carriez.rustdesk",
    "com.citrix.XenAppViewer",
    "com.citrix.receiver.icaviewer.mac",
    "com.edovia.screens.mac",
    "com.edovia.screens5",
    "com.lemonmojo.royaltsx",
    "com.microsoft.rdc.macos",
    "com.microsoft.rdc.osx",
    "com.nomachine.nxplayer",
    "com.p5sys.jump.mac.viewer",
    "com.parsecgaming.parsec",
    "com.philandro.anydesk",
    "com.screenconnect.client",
    "com.splashtop.PersonalBusiness",
    "com.splashtop.splashtop-business",
    "com.teamviewer.TeamViewer",
    "com.teamviewer.TeamViewerHost",
    "com.vmware.horizon",
};
const std::vector<std::string> BROWSER_BUNDLES = {"com.google.Chrome", "org.chromium.Chromium",
                                                  "com.google.Chrome.canary"};

const std::vector<std::string> REMOTE_DESKTOP_WM_CLASSES = {
    "xfreerdp",
    "wlfreerdp",
    "sdl-freerdp",
    "rdesktop",
    "remmina",
    "org.remmina.remmina",
    "vncviewer",
    "xtightvncviewer",
    "xvnc4viewer",
    "remote-viewer",
    "krdc",
    "vinagre",
    "org.gnome.connections",
    "rustdesk",
    "anydesk",
    "teamviewer",
    "vmware-view",
    "nxplayer.bin",
    "wfica",
    "parsecd",
};
const std::vector<std::string> BROWSER_WM_CLASSES = {"google-chrome", "chromium"};

// Searched for anywhere inside the lowered title, so keywords must be lower case too.
const std::vector<std::string> BROWSER_REMOTE_KEYWORDS = {"chrome remote desktop"};

namespace {

bool listed(const std::vector<std::string>& table, std::string_view name) {
  return std::find(table.begin(), table.end(), name) != table.end();
}

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0.
size_t utf8_sequence(std::string_view s) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // Reads the first byte unchecked: `s` must not be empty.
  unsigned char b = at(0);
  if (b < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
  // 0xC0 and 0xC1 are left out because they could only begin an overlong form of an ASCII
  // character.
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    // A lower second byte would be an overlong form: E0 80 80 would spell U+0000 in three bytes.
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    // F4 8F BF BF is U+10FFFF, the last code point.
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // The length test comes first, so a sequence cut off at the end gives 0 without reading past it.
  if (s.size() < n || at(1) < lo || at(1) > hi) return 0;
  for (size_t i = 2; i < n; ++i)
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  return n;
}

// A process name as the OS handed it over: the bytes up to the first zero
// byte, decoded as UTF-8 with every byte that does not decode dropped.
std::string decoded_name(std::string_view bytes) {
  // Without a zero byte, find gives npos and the whole name stays.
  bytes = bytes.substr(0, bytes.find('\0'));
  std::string out;
  while (!bytes.empty()) {
    size_t n = utf8_sequence(bytes);
    if (n) out.append(bytes.substr(0, n));
    // A bad byte is skipped alone, so decoding resumes at the very next one: FF followed by
    // "mstsc.exe" still yields "mstsc.exe".
    bytes.remove_prefix(n ? n : 1);
  }
  return out;
}

}  // namespace

// Lowers ASCII letters only, whatever the locale; the bytes of multi-byte UTF-8 characters lie
// outside A to Z and pass unchanged.
std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool title_has_remote_keyword(std::string_view title) {
  std::string lower = to_lower(title);
  for (const auto& keyword : BROWSER_REMOTE_KEYWORDS)
    if (lower.find(keyword) != std::string::npos) return true;
  return false;
}

bool is_remote_windows(std::string_view exe_name, const std::function<std::string()>& title) {
  std::string name = to_lower(decoded_name(exe_name));
  if (listed(REMOTE_DESKTOP_EXECUTABLES, name)) return true;
  // An empty callback counts as no remote title.
  if (listed(BROWSER_EXECUTABLES, name)) return title && title_has_remote_keyword(title());
  return false;
}

bool is_remote_macos(std::string_view bundle_id,
                     const std::function<bool()>& browser_has_remote_title) {
  if (listed(REMOTE_DESKTOP_BUNDLES, bundle_id)) return true;
  if (listed(BROWSER_BUNDLES, bundle_id))
    return browser_has_remote_title && browser_has_remote_title();
  return false;
}

bool is_remote_linux(std::string_view instance, std::string_view class_name,
                     const std::function<std::string()>& title) {
  std::string a = to_lower(instance), b = to_lower(class_name);
  // A match on either name is enough, so "Remmina" as the class is found whatever the instance
  // says.
  if ((!a.empty() && listed(REMOTE_DESKTOP_WM_CLASSES, a)) ||
      (!b.empty() && listed(REMOTE_DESKTOP_WM_CLASSES, b)))
    return true;
  if ((!a.empty() && listed(BROWSER_WM_CLASSES, a)) ||
      (!b.empty() && listed(BROWSER_WM_CLASSES, b)))
    return title && title_has_remote_keyword(title());
  return false;
}

}  // namespace sayvel::remote_detect
