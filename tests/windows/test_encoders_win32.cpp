// The codec libraries of the Windows build (built for mingw from Debian's
// sources, scripts/lib/codecs-mingw.sh), under wine: the same checks as
// the native build's.
#ifdef SAYVEL_HAVE_CODECS
#include "native/test_encoders.cpp"
#else
#include <gtest/gtest.h>

TEST(Encoders, NotInThisBuild) {
  GTEST_SKIP() << "built without the codec libraries: upload_format flac and opus upload WAV";
}
#endif
