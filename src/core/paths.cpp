// Placeholder until the file locations land.
#include "core/paths.h"

#include "platform/sys.h"

namespace sayvel::paths {
std::string get_log_path() { return std::string(SAYVEL_SOURCE_DIR) + "/sayvel.log"; }
std::string get_lock_path() { return std::string(SAYVEL_SOURCE_DIR) + "/.sayvel.lock"; }
}  // namespace sayvel::paths
