// Switches LC_NUMERIC to a locale with a decimal comma, as a desktop
// toolkit does from the user's environment; one is made with localedef
// where none is installed. False when none can be had. Undo with
// std::setlocale(LC_NUMERIC, "C").
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace sayvel::testing {

inline bool use_decimal_comma() {
#ifdef _WIN32
  for (const char* name : {"de-DE", "German_Germany.1252", "German"})
    if (std::setlocale(LC_NUMERIC, name)) break;
#else
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(::testing::TempDir()) / "sayvel-decimal-comma";
  fs::create_directories(dir);
  std::ofstream(dir / "source") << "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"\"\n"
                                   "grouping -1\nEND LC_NUMERIC\n";
  const std::string make = "localedef -c -i '" + (dir / "source").string() +
                           "' -f ANSI_X3.4-1968 '" + (dir / "comma").string() + "' >/dev/null 2>&1";
  if (std::system(make.c_str()) == -1) return false;
  setenv("LOCPATH", dir.string().c_str(), 1);
  std::setlocale(LC_NUMERIC, "comma");
#endif
  return std::localeconv()->decimal_point == std::string(",");
}

}  // namespace sayvel::testing
