// Makes one size of the desktop's icon from the 256 px application icon:
//   sayvel_scale_icon IN.png SIZE OUT.png
// Run at build time for each hicolor size the package installs (its
// theme wants an image of that exact size in each size's folder). GDK's
// pixbuf loader, which the program links anyway, does the scaling, with
// its best filter, so the build needs nothing else.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s IN.png SIZE OUT.png\n", argv[0]);
    return 2;
  }
  const int size = std::atoi(argv[2]);
  if (size <= 0) {
    std::fprintf(stderr, "%s: not a size: %s\n", argv[0], argv[2]);
    return 2;
  }
  GError* error = nullptr;
  GdkPixbuf* in = gdk_pixbuf_new_from_file(argv[1], &error);
  if (!in) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], error->message);
    g_error_free(error);
    return 1;
  }
  GdkPixbuf* out = gdk_pixbuf_scale_simple(in, size, size, GDK_INTERP_HYPER);
  g_object_unref(in);
  if (!out) {
    std::fprintf(stderr, "%s: cannot scale to %d px\n", argv[0], size);
    return 1;
  }
  const std::string tmp = std::string(argv[3]) + ".tmp";
  bool saved = gdk_pixbuf_save(out, tmp.c_str(), "png", &error, nullptr);
  g_object_unref(out);
  if (!saved) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], tmp.c_str(), error->message);
    g_error_free(error);
    std::remove(tmp.c_str());
    return 1;
  }
  if (std::rename(tmp.c_str(), argv[3]) != 0) {
    std::perror(argv[3]);
    std::remove(tmp.c_str());
    return 1;
  }
  return 0;
}
