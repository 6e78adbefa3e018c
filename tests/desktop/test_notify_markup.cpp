// A notification server that reads bodies as markup gets the text with its
// markup characters escaped, so a Recent entry holding "<b>" or "&"
// reaches it whole; one that shows bodies as they are gets the text
// unchanged. Needs no X server.
#include <gtest/gtest.h>

#include <string>

#include "linux/notify_libnotify.h"
#include "notification_server.h"

namespace sayvel {
namespace {

TEST(NotifyMarkup, BodyIsEscapedOnlyForAServerThatReadsMarkup) {
  testing::NotificationServer server;
  ASSERT_TRUE(server.running());
  const std::string TEXT = "Copied to the clipboard: <b>bold</b> & \"more\"";
  EXPECT_TRUE(notify_libnotify::notify("Sayvel", "", TEXT));
  server.set_markup(false);
  EXPECT_TRUE(notify_libnotify::notify("Sayvel", "", TEXT));

  auto received = server.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].summary, "Sayvel");
  EXPECT_EQ(received[0].body,
            "Copied to the clipboard: &lt;b&gt;bold&lt;/b&gt; &amp; &quot;more&quot;");
  EXPECT_EQ(received[1].body, TEXT);
}

}  // namespace
}  // namespace sayvel
