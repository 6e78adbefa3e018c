// The ALSA configuration trimmed before the device listing, read by the
// real ALSA library from scratch configuration files (ALSA_CONFIG_PATH):
// which plugin PCMs go, and that one the default device is built on stays.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "linux/alsa_config.h"
#include "support/files.h"

namespace sayvel {
namespace {

struct Case {
  const char* what;
  const char* config;
  std::vector<std::string> kept;
  std::vector<std::string> gone;
};

bool defined(const std::string& pcm) {
  snd_config_t* pcms = nullptr;
  snd_config_t* node = nullptr;
  return snd_config_search(snd_config, "pcm", &pcms) >= 0 &&
         snd_config_search(pcms, pcm.c_str(), &node) >= 0;
}

TEST(AlsaConfig, DropsTheUnusedPluginPcmsButNotWhatTheDefaultIsBuiltOn) {
  const std::vector<Case> cases = {
      {"a default of its own",
       "pcm.default { type hw card 0 }\npcm.a52 { type a52 }\npcm.jack { type jack }\n"
       "pcm.upmix { type upmix }\npcm.mine { type plug slave.pcm \"hw:0\" }\n",
       {"default", "mine"},
       {"a52", "jack", "upmix"}},
      {"a default on a52 itself",
       "pcm.default { type plug slave.pcm \"a52\" }\npcm.a52 { type a52 }\n"
       "pcm.jack { type jack }\n",
       {"default", "a52"},
       {"jack"}},
      {"a default on jack through a definition of the user's",
       "pcm.default { type plug slave { pcm \"mine\" } }\n"
       "pcm.mine { type plug slave.pcm \"jack:1\" }\npcm.jack { type jack }\n"
       "pcm.a52 { type a52 }\n",
       {"default", "mine", "jack"},
       {"a52"}},
  };
  testing::ScratchDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A file of another name each time: ALSA reads the configuration
    // afresh when its list of files changes.
    auto path = dir.path() / ("asound" + std::to_string(n++) + ".conf");
    testing::write_file(path, c.config);
    setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    ASSERT_GE(snd_config_update(), 0);
    for (const auto& pcm : c.gone) ASSERT_TRUE(defined(pcm)) << pcm;

    alsa_config::drop_unused_pcms();
    for (const auto& pcm : c.kept) EXPECT_TRUE(defined(pcm)) << pcm;
    for (const auto& pcm : c.gone) EXPECT_FALSE(defined(pcm)) << pcm;
  }
}

TEST(AlsaConfig, AnUnreadableConfigurationChangesNothing) {
  testing::ScratchDir dir;
  auto path = dir.path() / "broken.conf";
  testing::write_file(path, "pcm.a52 { type a52\n");  // unbalanced
  setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
  alsa_config::drop_unused_pcms();  // must simply return
  setenv("ALSA_CONFIG_PATH", (dir.path() / "missing.conf").c_str(), 1);
  alsa_config::drop_unused_pcms();
}

}  // namespace
}  // namespace sayvel
