// The seam over PortAudio. The product uses the PortAudio implementation
// (src/io/audio_io_portaudio.cpp); tests use a fake.
#pragma once

namespace sayvel::audio_io {

// True when the audio back-end can be loaded and reports a default input
// device. Never throws; used by the start-up banner.
bool probe_default_input();

}  // namespace sayvel::audio_io
