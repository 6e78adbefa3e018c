// Opening a web address in the user's default browser (xdg-open), started
// without a shell and without the caller's descriptors beyond stdio.
// Returns at once; never throws.
#pragma once

#include <string>

namespace sayvel::linux_browser {

void open_url(const std::string& url);

}  // namespace sayvel::linux_browser
