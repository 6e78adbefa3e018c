// The XDG autostart entry as the program writes it and as a session reads
// it, for the package stage (scripts/stages/70-package.sh):
//   sayvel_autostart_probe write PROGRAM
//     writes the entry that the tray's Start at Login writes for PROGRAM
//     ($XDG_CONFIG_HOME/autostart/sayvel.desktop) and prints its path;
//   sayvel_autostart_probe starts ENTRY
//     prints the program that a session starts at login from ENTRY and
//     exits 0, or exits 1 when the entry starts nothing, 3 when it is not
//     an entry a session can read.
// A session reads the entry by the autostart rules of freedesktop.org:
// nothing when Hidden is true or when the program TryExec names is not
// there, else the command of Exec. GLib's key-file reader undoes the
// escapes; GLib's desktop-entry loader must take an entry whose program
// is there (it refuses one whose Exec program is missing, which not every
// session does: TryExec is what the rules give for that).
#include <gio/gdesktopappinfo.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "core/linux/autostart_xdg.h"
#include "core/settings/paths.h"

namespace {

int starts(const char* entry) {
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  if (!g_key_file_load_from_file(file, entry, G_KEY_FILE_NONE, &error)) {
    std::fprintf(stderr, "%s: %s\n", entry, error->message);
    g_error_free(error);
    g_key_file_free(file);
    return 3;
  }
  const char* group = G_KEY_FILE_DESKTOP_GROUP;
  const bool hidden = g_key_file_get_boolean(file, group, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr);
  gchar* try_exec = g_key_file_get_string(file, group, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC, nullptr);
  gchar* exec = g_key_file_get_string(file, group, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
  g_key_file_free(file);
  bool runs = !hidden;
  if (runs && try_exec) {
    gchar* found = g_find_program_in_path(try_exec);
    runs = found != nullptr;
    g_free(found);
  }
  std::string program;
  gchar** words = nullptr;
  if (exec && g_shell_parse_argv(exec, nullptr, &words, nullptr)) program = words[0];
  g_strfreev(words);
  g_free(try_exec);
  g_free(exec);
  if (program.empty()) return 3;
  if (!runs) return 1;
  gchar* found = g_find_program_in_path(program.c_str());
  const bool present = found != nullptr;
  g_free(found);
  if (present) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry);
    if (!info) {
      std::fprintf(stderr, "%s: GLib does not take the entry\n", entry);
      return 3;
    }
    g_object_unref(info);
  }
  std::printf("%s\n", program.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "write") == 0) {
    sayvel::paths::Environment env = sayvel::paths::current_environment();
    env.executable = argv[2];
    try {
      if (!sayvel::autostart::set_enabled(env, true)) return 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    std::printf("%s\n", sayvel::autostart::entry_path(env).c_str());
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "starts") == 0) return starts(argv[2]);
  std::fprintf(stderr, "usage: %s write PROGRAM | starts ENTRY\n", argv[0]);
  return 2;
}
