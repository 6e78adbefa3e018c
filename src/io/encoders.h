// The libFLAC and libopus codecs of the upload encoder (core/audio/encoder.h),
// and the call that registers them for the process.
#pragma once

#include "core/audio/encoder.h"

namespace sayvel::encoder {

// Registers the codecs: libFLAC for "flac", libopus in an Ogg container
// (written with libogg) for "opus". Call once at start-up.
void use_codec_libraries();

// The codecs themselves, each made once and never destroyed.
Codec& libflac_codec();
Codec& libopus_codec();

}  // namespace sayvel::encoder
