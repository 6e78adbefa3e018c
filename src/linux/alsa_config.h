// The ALSA configuration as the program's audio back-end reads it.
// PortAudio lists its devices by opening every PCM that the ALSA
// configuration defines, and each one loads its plugin for good; the
// program only ever records from and plays to the default device.
#pragma once

namespace sayvel::alsa_config {

// Removes from the process's copy of the ALSA configuration the plugin
// PCMs that the device listing would load for nothing (the AC-3 encoder
// alone maps libavcodec and some fifty codec libraries), unless the
// default device is built on one of them. Changes nothing on disk; a
// configuration edited later is read afresh, whole. Main thread, before
// the first Pa_Initialize and before any other thread. Never fails: when
// the configuration cannot be read, nothing is removed.
void drop_unused_pcms();

}  // namespace sayvel::alsa_config
