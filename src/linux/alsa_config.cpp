#include "linux/alsa_config.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace sayvel::alsa_config {

namespace {

// Definitions of the ALSA plugins package, each of which the listing opens
// and none of which the program uses: the AC-3 and JACK ones cost the most
// (codec libraries; a JACK server looked for), the others a library each.
constexpr const char* UNUSED_PCMS[] = {"a52",   "jack",     "oss",       "speex",
                                       "upmix", "vdownmix", "usb_stream"};
constexpr std::size_t MAX_DEPTH = 16;

// Whether `node` names the PCM `name` anywhere inside it, directly
// ("a52", "a52:0") or through the other PCM definitions that it names;
// `through` holds the definitions on the way there (a definition's type
// is often its own name).
bool uses(snd_config_t* pcms, snd_config_t* node, const std::string& name,
          std::vector<std::string>& through) {
  if (through.size() > MAX_DEPTH) return true;  // too deep to tell: keep it
  if (snd_config_get_type(node) == SND_CONFIG_TYPE_COMPOUND) {
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, node) {
      if (uses(pcms, snd_config_iterator_entry(i), name, through)) return true;
    }
    return false;
  }
  const char* value = nullptr;
  if (snd_config_get_string(node, &value) < 0 || !value) return false;
  std::string id(value, std::strcspn(value, ":"));
  if (id == name) return true;
  snd_config_t* named = nullptr;
  if (id.empty() || std::find(through.begin(), through.end(), id) != through.end() ||
      snd_config_search(pcms, id.c_str(), &named) < 0)
    return false;
  through.push_back(id);
  bool found = uses(pcms, named, name, through);
  through.pop_back();
  return found;
}

}  // namespace

void drop_unused_pcms() {
  snd_config_t* pcms = nullptr;
  if (snd_config_update() < 0 || !snd_config || snd_config_search(snd_config, "pcm", &pcms) < 0)
    return;
  snd_config_t* default_pcm = nullptr;
  if (snd_config_search(pcms, "default", &default_pcm) < 0) default_pcm = nullptr;
  for (const char* name : UNUSED_PCMS) {
    snd_config_t* node = nullptr;
    if (snd_config_search(pcms, name, &node) < 0) continue;
    std::vector<std::string> through = {"default"};
    if (default_pcm && uses(pcms, default_pcm, name, through)) continue;
    snd_config_delete(node);
  }
}

}  // namespace sayvel::alsa_config
