/*
 * Sends each text to standard output under one lock; the line and status forms assemble their
 * whole text first and take no lock themselves.
 */
#include "core/base/console.h"

#include <cstdio>
#include <mutex>

namespace sayvel::console {

namespace {
std::mutex g_mutex;
std::string* g_capture = nullptr;
}  // namespace

void write(std::string_view text) {
  std::lock_guard lock(g_mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  // Still under the lock, so the capture keeps the order of the output.
  if (g_capture) g_capture->append(text);
}

void print_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  write(line);
}

void status(std::string_view text, bool open) {
  std::string line = "\r\x1b[K  ";
  line += text;
  if (!open) line += '\n';
  write(line);
}

void set_capture(std::string* capture) {
  std::lock_guard lock(g_mutex);
  g_capture = capture;
}

}  // namespace sayvel::console
