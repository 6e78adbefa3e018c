/*
 * Decides whether the window in front belongs to a remote desktop client, with one test for each
 * platform. A name in the client table settles it at once. A name in the browser table counts only
 * if the window title speaks for a remote session, and any other name is local. Titles are asked
 * for through callbacks, so that the lookup is made only for browsers.
 */
#include "core/remote_detect.h"

#include <algorithm>

namespace sayvel::remote_detect {

// Entries must be lower case: the name is lowered before the search, so an entry with a capital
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
const std::vector<std::string> _BROWSER_EXECUTABLES = {"chrome.exe"};

// Unlike the other two client tables, this one is compared with the identifier as it comes, so the
// capitals in an entry matter.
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
const std::vector<std::string> _BROWSER_BUNDLES = {"com.google.Chrome", "org.chromium.Chromium",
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
const std::vector<std::string> _BROWSER_WM_CLASSES = {"google-chrome", "chromium"};

// Searched for as substrings of the lowered title, so keywords must be lower case too.
const std::vector<std::string> _BROWSER_REMOTE_KEYWORDS = {"chrome remote desktop"};

namespace {

// Whole names only: "rustdesk" does not match "rustdesk.exe".
bool listed(const std::vector<std::string>& table, std::string_view name) {
  return std::find(table.begin(), table.end(), name) != table.end();
}

}  // namespace

// Changes only ASCII letters, whatever the locale; the bytes of multi-byte UTF-8 characters pass
// through unchanged.
std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool title_has_remote_keyword(std::string_view title) {
  std::string lower = to_lower(title);
  for (const auto& keyword : _BROWSER_REMOTE_KEYWORDS)
    if (lower.find(keyword) != std::string::npos) return true;
  return false;
}

bool is_remote_windows(std::string_view exe_name, const std::function<std::string()>& title) {
  std::string name = to_lower(exe_name);
  if (listed(REMOTE_DESKTOP_EXECUTABLES, name)) return true;
  // An empty `title` function counts as no remote title, and is tested first because calling it
  // would throw std::bad_function_call.
  if (listed(_BROWSER_EXECUTABLES, name)) return title && title_has_remote_keyword(title());
  return false;
}

// The callback gives the verdict on the title, not the title itself, so the keyword search is left
// to whoever supplies it.
bool is_remote_macos(std::string_view bundle_id,
                     const std::function<bool()>& browser_has_remote_title) {
  if (listed(REMOTE_DESKTOP_BUNDLES, bundle_id)) return true;
  if (listed(_BROWSER_BUNDLES, bundle_id))
    return browser_has_remote_title && browser_has_remote_title();
  return false;
}

bool is_remote_linux(std::string_view instance, std::string_view class_name,
                     const std::function<std::string()>& title) {
  std::string a = to_lower(instance), b = to_lower(class_name);
  // Either name is enough: instance "xfreerdp" with an empty class is remote. Both names are tried
  // as clients before either is tried as a browser, so a client match never asks for the title.
  if ((!a.empty() && listed(REMOTE_DESKTOP_WM_CLASSES, a)) ||
      (!b.empty() && listed(REMOTE_DESKTOP_WM_CLASSES, b)))
    return true;
  if ((!a.empty() && listed(_BROWSER_WM_CLASSES, a)) ||
      (!b.empty() && listed(_BROWSER_WM_CLASSES, b)))
    return title && title_has_remote_keyword(title());
  return false;
}

}  // namespace sayvel::remote_detect
