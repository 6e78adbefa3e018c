#include "core/linux/autostart_xdg.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/base/log.h"
#include "core/base/sys.h"
#include "core/settings/py_repr.h"

namespace sayvel::autostart {

namespace fs = std::filesystem;

std::string entry_path(const paths::Environment& env) {
  std::string config_home;
  if (auto xdg = env.get_env ? env.get_env("XDG_CONFIG_HOME") : std::nullopt;
      xdg && !xdg->empty() && (*xdg)[0] == '/')
    config_home = *xdg;
  else
    config_home = paths::join(env.platform, env.home, ".config");
  return paths::join(env.platform, paths::join(env.platform, config_home, "autostart"),
                     "sayvel.desktop");
}

std::string entry_text(const std::string& executable) {
  // Three layers, as freedesktop.org's Desktop Entry format has them, innermost
  // first: a literal % is written %% (field codes); the argument is
  // quoted with double quotes, inside which ", `, $ and \ take a
  // backslash; and the value is a string, whose own escaping doubles every
  // backslash. A line break cannot be written in the one line of Exec at
  // all (GLib would start what follows it as a command of its own).
  std::string quoted = "\"";
  for (char c : executable) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      throw UnusablePath("the program's path holds a line break or another control character");
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    if (c == '"' || c == '\\' || c == '`' || c == '$') quoted += "\\\\";
    quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
  }
  quoted += '"';
  // TryExec names the program as a plain string value (only a backslash
  // takes an escape there): a session skips the entry once the program is
  // gone, so removing the package leaves nothing that starts at login.
  std::string try_exec;
  for (char c : executable) try_exec += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Sayvel\n"
         "Comment=Push-to-talk dictation\n"
         "TryExec=" +
         try_exec +
         "\n"
         "Exec=" +
         quoted +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool enabled(const paths::Environment& env) {
  std::error_code ec;
  return fs::is_regular_file(paths::native_path(entry_path(env)), ec);
}

bool set_enabled(const paths::Environment& env, bool on) {
  std::string path = entry_path(env);
  fs::path native = paths::native_path(path);
  std::error_code ec;
  if (!on) {
    fs::remove(native, ec);
    if (ec) throw std::runtime_error("cannot remove '" + path + "': " + ec.message());
    return true;
  }
  std::string text;
  try {
    text = entry_text(env.executable);
  } catch (const UnusablePath& e) {
    log::get("sayvel.tray")
        .warning(std::string("Start at login not turned on \u2014 ") + e.what() + ": " +
                 py_repr::quote(env.executable));
    return false;
  }
  fs::create_directories(native.parent_path(), ec);
  if (ec) throw std::runtime_error("cannot create the folder of '" + path + "': " + ec.message());
  sys::write_file_durably(path + ".tmp", text);
  sys::replace_file(path + ".tmp", path);
  return true;
}

}  // namespace sayvel::autostart
