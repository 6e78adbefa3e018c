/*
 * Carries the hotkey's press and release from a second process to the running one over a UNIX
 * stream socket. In the running instance, start binds the socket and gives it to a detached
 * thread, which serves clients one after another and passes their words to key_routing under one
 * fixed keycode. In the second process, send connects, writes its word and waits for the answer.
 * Both sides build the address with path and address_of, so they meet when both see the same
 * XDG_RUNTIME_DIR.
 */
#include "linux/keys_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/base/log.h"
#include "core/linux/key_routing_x11.h"

namespace sayvel::keys_socket {
namespace {

constexpr const char* NAME = "sayvel-keys.sock";

const log::Logger& logger() {
  return log::get("sayvel.keys");
}

// The copy takes the terminating zero along, so with Linux's 108-byte sun_path a path may have at
// most 107 characters. An empty path is refused here too, which covers a missing runtime
// directory.
bool address_of(const std::string& where, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (where.empty() || where.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, where.c_str(), where.size() + 1);
  return true;
}

// One connection: one line in, "ok" out, from our own user only.
void serve(int fd, int code) {
  // A client that never writes holds up no other for long.
  timeval limit{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) {
    close(fd);
    return;
  }
  char line[16] = {};
  ssize_t n = read(fd, line, sizeof line - 1);
  std::string word(line, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (!word.empty() && word.back() == '\n') word.pop_back();
  if (word == "press" || word == "release") {
    // The event is passed on before the answer is written, so "ok" means on_key_event has
    // returned. An unknown word gets no answer, which send reports as a failure.
    key_routing::on_key_event(code, word == "press");
    (void)!write(fd, "ok\n", 3);
  }
  close(fd);
}

}  // namespace

std::string path() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  return dir && *dir ? std::string(dir) + "/" + NAME : std::string();
}

bool start(const std::set<int>& hotkey_codes) {
  const std::string where = path();
  sockaddr_un address;
  if (hotkey_codes.empty() || !address_of(where, address)) {
    logger().error("Cannot listen for sayvel --press (XDG_RUNTIME_DIR is not set)");
    return false;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The instance lock keeps a second instance away: a socket file left
  // here is an ended instance's.
  unlink(where.c_str());
  // The mask makes bind create the file as 0777 & ~0177 = 0600 from its first moment; a later
  // chmod would leave a gap. It holds for the whole process, so it is put back at once.
  const mode_t old_mask = umask(0177);
  const bool bound =
      fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  umask(old_mask);
  if (!bound || listen(fd, 8) != 0) {
    logger().error("Cannot listen on " + where + ": " + std::strerror(errno));
    if (fd >= 0) close(fd);
    return false;
  }
  // The set is ordered, so of the codes 108 and 64 this takes 64.
  const int code = *hotkey_codes.begin();
  std::thread([fd, code] {
    for (;;) {
      int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      serve(client, code);
    }
  }).detach();
  logger().info("Listening for sayvel --press and --release on " + where);
  return true;
}

std::optional<std::string> send(bool press) {
  const std::string where = path();
  sockaddr_un address;
  if (!address_of(where, address))
    return std::string("XDG_RUNTIME_DIR is not set \u2014 cannot reach a running Sayvel");
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    return "No running Sayvel is listening on " + where;
  }
  const std::string word = press ? "press\n" : "release\n";
  char answer[8] = {};
  bool ok = write(fd, word.data(), word.size()) == static_cast<ssize_t>(word.size()) &&
            read(fd, answer, sizeof answer - 1) > 0 && std::strncmp(answer, "ok", 2) == 0;
  close(fd);
  if (!ok) return "The running Sayvel did not take the " + std::string(press ? "press" : "release");
  return std::nullopt;
}

}  // namespace sayvel::keys_socket
