// Reading one large JSON object, as a hostile server's answer or an edited
// settings file can be: objects of 60 000 and 380 000 members (the larger
// one 3.8 MB, under the answer cap of 4 MiB), through the reader the
// settings and the services use (core/settings/json.h), and the settings
// load that merges such a file over the defaults. Prints the time of each;
// asserts nothing.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/settings/config.h"
#include "core/settings/json.h"

namespace {

// `members` members of four-character names, each holding a number; the
// text's size is about ten bytes a member.
std::string object_of(int members) {
  static const char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string text = "{\"text\":\"first\"";
  for (int i = 0; i < members; ++i) {
    char name[5];
    int v = i;
    for (int k = 3; k >= 0; --k, v /= 62) name[k] = DIGITS[v % 62];
    name[4] = '\0';
    text += ",\"";
    text += name;
    text += "\":10";
  }
  return text + ",\"text\":\"last\"}";
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  for (int members : {60000, 380000}) {
    const std::string text = object_of(members);
    auto start = std::chrono::steady_clock::now();
    sayvel::json::Json value = sayvel::json::parse(text);
    const double parse_s = seconds_since(start);

    const fs::path file = fs::temp_directory_path() / "sayvel_bench_json_config.json";
    std::ofstream(file, std::ios::binary) << text;
    start = std::chrono::steady_clock::now();
    sayvel::json::Json settings = sayvel::config::load_config(file.string());
    const double load_s = seconds_since(start);
    fs::remove(file);

    std::printf("object of %d members (%.1f MB): parse %.3f s, settings load %.3f s (%zu / %zu)\n",
                members, text.size() / 1e6, parse_s, load_s, value.size(), settings.size());
  }
  return 0;
}
