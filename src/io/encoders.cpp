/*
 * Registers codec objects that live until the process ends, so the pointers stay valid.
 */
#include "io/encoders.h"

namespace sayvel::encoder {

void use_codec_libraries() {
  set_codec(Format::flac, &libflac_codec());
  set_codec(Format::opus, &libopus_codec());
}

}  // namespace sayvel::encoder
