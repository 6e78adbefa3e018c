#include "core/linux/autostart_xdg.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/base/sys.h"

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
  // The desktop entry format quotes arguments with double quotes; a path
  // with a space or a quote stays one argument.
  std::string quoted = "\"";
  for (char c : executable) {
    if (c == '"' || c == '\\' || c == '`' || c == '$') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Sayvel\n"
         "Comment=Push-to-talk dictation\n"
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

void set_enabled(const paths::Environment& env, bool on) {
  std::string path = entry_path(env);
  fs::path native = paths::native_path(path);
  std::error_code ec;
  if (!on) {
    fs::remove(native, ec);
    if (ec) throw std::runtime_error("cannot remove '" + path + "': " + ec.message());
    return;
  }
  fs::create_directories(native.parent_path(), ec);
  if (ec) throw std::runtime_error("cannot create the folder of '" + path + "': " + ec.message());
  sys::write_file_durably(path + ".tmp", entry_text(env.executable));
  sys::replace_file(path + ".tmp", path);
}

}  // namespace sayvel::autostart
