// Files for tests, on every platform the tests run on (wine included):
// whole-file reads and writes, and a scratch folder removed at the end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace sayvel::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A file of the source tree (`relative` to its root). The runs as an
// ordinary user (scripts/lib/unprivileged.sh) cannot always read the tree
// and hand a copy of its data files in SAYVEL_TEST_SOURCE_COPY.
inline std::filesystem::path source_file(const std::string& relative) {
  const char* copy = std::getenv("SAYVEL_TEST_SOURCE_COPY");
  return std::filesystem::path(copy && *copy ? copy : SAYVEL_SOURCE_DIR) / relative;
}

// A fresh folder under the system's temporary folder; removed, with
// whatever is in it, when the object goes.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "sayvel_test_") {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            (prefix + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    // A test may have taken the write permission away to make a save fail.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace sayvel::testing
