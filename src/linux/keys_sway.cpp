/*
 * Binds the hotkeys in sway over its IPC socket and turns the binding events into key events for
 * key_routing. After start has locked the record file, it clears stale bindings, writes the new
 * record, binds, forks the watcher and subscribes on a second connection that a detached thread
 * then reads. The text written by bind_commands comes back in those events, and parse_command must
 * be able to read it. The record and its lock order this process, its watcher and other instances
 * among themselves.
 */
#include "linux/keys_sway.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/base/log.h"
#include "core/linux/key_routing_x11.h"

namespace sayvel::keys_sway {
namespace {

constexpr char MAGIC[] = "i3-ipc";
// One less than sizeof MAGIC: the terminating zero is not sent.
constexpr std::size_t MAGIC_SIZE = 6;
constexpr std::uint32_t RUN_COMMAND = 0;
constexpr std::uint32_t SUBSCRIBE = 2;
// Events have the top bit of the type set, which tells them from replies on the same connection.
constexpr std::uint32_t BINDING_EVENT = 0x80000005;
constexpr const char* RECORD_NAME = "sayvel-sway-bindings";

struct Bound {
  std::mutex mutex;
  std::set<int> codes;
};

// Never destroyed: the paste may ask while the process ends.
Bound& bound() {
  static Bound* b = new Bound;
  return *b;
}

const log::Logger& logger() {
  return log::get("sayvel.keys");
}

std::string socket_path() {
  const char* path = std::getenv("SWAYSOCK");
  return path ? path : "";
}

std::string record_path() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  return dir && *dir ? std::string(dir) + "/" + RECORD_NAME : std::string();
}

// Gives -1 for an empty path as for a refused connection, so a missing SWAYSOCK needs no check by
// the callers. The caller owns the descriptor.
int connect_to(const std::string& path) {
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A frame is the magic, the payload's length and the type, both as 4 bytes in the machine's own
// order, then the payload. The 11 characters of ["binding"] thus make 6 + 4 + 4 + 11 = 25 bytes.
std::string message(std::uint32_t type, const std::string& payload) {
  std::string out(MAGIC, MAGIC_SIZE);
  auto length = static_cast<std::uint32_t>(payload.size());
  out.append(reinterpret_cast<const char*>(&length), 4);
  out.append(reinterpret_cast<const char*>(&type), 4);
  return out + payload;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A stream may deliver a message in pieces, so this loops until `size` bytes are there. The end of
// the stream counts as failure, so a message cut short is never taken for a whole one.
bool read_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

struct Reply {
  std::uint32_t type = 0;
  std::string payload;
};

// Blocks until one whole message is in. Nothing means the connection ended or the magic did not
// match; the place in the stream is then unknown, and callers stop reading from it.
std::optional<Reply> receive(int fd) {
  char header[MAGIC_SIZE + 8];
  if (!read_all(fd, header, sizeof header) || std::memcmp(header, MAGIC, MAGIC_SIZE) != 0)
    return std::nullopt;
  std::uint32_t length;
  Reply reply;
  std::memcpy(&length, header + MAGIC_SIZE, 4);
  std::memcpy(&reply.type, header + MAGIC_SIZE + 4, 4);
  reply.payload.resize(length);
  if (!read_all(fd, reply.payload.data(), length)) return std::nullopt;
  return reply;
}

// Runs `commands` on a connection of its own; the first refusal sway
// gives, or nothing when every command succeeded.
std::optional<std::string> run(const std::string& commands) {
  int fd = connect_to(socket_path());
  if (fd < 0) return "cannot connect to sway's IPC socket (SWAYSOCK)";
  std::string m = message(RUN_COMMAND, commands);
  std::optional<Reply> reply;
  if (write_all(fd, m.data(), m.size())) reply = receive(fd);
  close(fd);
  if (!reply) return "sway's IPC socket closed without an answer";
  // With exceptions off, bad JSON gives a discarded value, which is no array either. Sway answers
  // with one result per command, in an array, and a result without "success" counts as refused.
  auto results = nlohmann::json::parse(reply->payload, nullptr, false);
  if (!results.is_array()) return "sway gave an answer that is not JSON";
  for (const auto& r : results)
    if (!r.value("success", false)) return r.value("error", std::string("refused"));
  return std::nullopt;
}

// The record: "PID CODE CODE ...". Read under the caller's lock.
struct Record {
  int pid = 0;
  std::set<int> codes;
};

// "4242 64 108" gives pid 4242 and the codes 64 and 108. A file just created is empty and gives
// pid 0 and no codes, so nothing counts as stale. Words that are not positive numbers are left out
// of the codes.
Record read_record(int fd) {
  Record record;
  std::string text;
  char buffer[512];
  lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  std::size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    std::size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    int value = std::atoi(text.substr(pos, end - pos).c_str());
    if (first)
      record.pid = value;
    else if (value > 0)
      record.codes.insert(value);
    first = false;
    pos = end + 1;
  }
  return record;
}

// Opens and locks the record, a file that is still in its place (a
// watcher may have removed it while we waited for its lock).
int lock_record(const std::string& path) {
  for (;;) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX) != 0) {
      close(fd);
      return -1;
    }
    struct stat st;
    // A link count of 0 means the path no longer leads to this file. A lock on it would not keep
    // out a process that creates the record anew, so the path is opened again.
    if (fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
    close(fd);
  }
}

// The watcher, in the forked child (glibc keeps malloc usable after a
// fork; nothing else of the parent's is touched). Waits
// for the parent's end (its end of the pipe closes), then, when the
// record is still the parent's, unbinds and removes the record.
[[noreturn]] void watch(int pipe_fd, int parent, const char* sock, const char* record,
                        const std::string& unbind_message) {
  // Ctrl-C in a terminal, for one, reaches the whole process group; the watcher has to outlive the
  // parent to unbind.
  signal(SIGTERM, SIG_IGN);
  signal(SIGINT, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  char byte;
  // Nothing is written to the pipe, so the read returns 0 once the kernel has closed the parent's
  // end, after a crash as well.
  while (read(pipe_fd, &byte, 1) != 0) {
    if (errno != EINTR) break;
  }
  int fd = lock_record(record);
  // The lock is held until the process exits, so a new instance waits in lock_record while the old
  // keys are unbound and cannot have its fresh bindings removed by this.
  if (fd >= 0 && read_record(fd).pid == parent) {
    int s = connect_to(sock);
    if (s >= 0) {
      if (write_all(s, unbind_message.data(), unbind_message.size())) receive(s);
      close(s);
    }
    unlink(record);
  }
  _exit(0);
}

// The copy of the record's descriptor must go before watch runs: a flock belongs to the open file
// that fork shares, so with the copy open the parent's close would not release it, and the watcher
// would wait for itself in lock_record.
void close_inherited(int keep) {
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != keep) close(fd);
}

void listen(int fd, int pid) {
  while (auto event = receive(fd)) {
    if (event->type != BINDING_EVENT) continue;
    auto body = nlohmann::json::parse(event->payload, nullptr, false);
    if (!body.is_object() || !body.contains("binding")) continue;
    auto command = body["binding"].value("command", std::string());
    if (auto key = parse_command(command, pid)) key_routing::on_key_event(key->code, key->down);
  }
  logger().error("Sway IPC connection lost \u2014 the hotkey no longer works");
}

}  // namespace

bool available() {
  int fd = connect_to(socket_path());
  if (fd < 0) return false;
  close(fd);
  return true;
}

std::string tag(int pid) {
  return "sayvel-hotkey " + std::to_string(pid);
}

// For code 108 and pid 4242 the first half is "bindcode --no-repeat 108 nop sayvel-hotkey 4242
// press 108". nop does nothing in sway; its arguments are there to come back in the event.
std::string bind_commands(const std::set<int>& codes, int pid) {
  std::string out;
  for (int code : codes) {
    const std::string c = std::to_string(code);
    if (!out.empty()) out += "; ";
    out += "bindcode --no-repeat " + c + " nop " + tag(pid) + " press " + c +
           "; bindcode --release " + c + " nop " + tag(pid) + " release " + c;
  }
  return out;
}

std::string unbind_commands(const std::set<int>& codes) {
  std::string out;
  for (int code : codes) {
    const std::string c = std::to_string(code);
    if (!out.empty()) out += "; ";
    out += "unbindcode " + c + "; unbindcode --release " + c;
  }
  return out;
}

// Reads back what bind_commands wrote. The space that ends the prefix matters: without it, pid 42
// would also match the tag of pid 4242.
std::optional<Event> parse_command(std::string_view command, int pid) {
  const std::string prefix = "nop " + tag(pid) + " ";
  if (command.substr(0, prefix.size()) != prefix) return std::nullopt;
  command.remove_prefix(prefix.size());
  bool down;
  if (command.substr(0, 6) == "press ") {
    down = true;
    command.remove_prefix(6);
  } else if (command.substr(0, 8) == "release ") {
    down = false;
    command.remove_prefix(8);
  } else {
    return std::nullopt;
  }
  // At most four digits keep the code at 9999 or below, so the sum cannot overflow. "108" runs
  // through 1, 10 and 108.
  if (command.empty() || command.size() > 4) return std::nullopt;
  int code = 0;
  for (char ch : command) {
    if (ch < '0' || ch > '9') return std::nullopt;
    code = code * 10 + (ch - '0');
  }
  return Event{code, down};
}

bool start(const std::set<int>& hotkey_codes, const KeyHandlers& handlers) {
  const int pid = static_cast<int>(getpid());
  const std::string record = record_path();
  if (record.empty()) {
    logger().error("XDG_RUNTIME_DIR is not set \u2014 cannot keep the record of sway bindings");
    return false;
  }
  // Routing is set up before any key is bound, so the event thread finds the handlers in place.
  key_routing::start(hotkey_codes, handlers);
  int record_fd = lock_record(record);
  if (record_fd < 0) {
    logger().error("Cannot open " + record);
    return false;
  }
  // Bindings an earlier instance left (a crash, or its watcher was ended
  // too); those of the same keys would be replaced anyway.
  Record stale = read_record(record_fd);
  if (!stale.codes.empty()) {
    if (auto refused = run(unbind_commands(stale.codes)))
      logger().warning("Could not remove an earlier instance's sway bindings \u2014 " + *refused);
  }
  std::string text = std::to_string(pid);
  for (int code : hotkey_codes) text += " " + std::to_string(code);
  // The record is written before the keys are bound, so a crash in between leaves a record of
  // unbound keys, not bound keys without a record. ftruncate leaves the offset where read_record's
  // reading ended, hence the seek.
  bool recorded = ftruncate(record_fd, 0) == 0 && lseek(record_fd, 0, SEEK_SET) == 0 &&
                  write_all(record_fd, text.data(), text.size());
  auto refused = recorded ? run(bind_commands(hotkey_codes, pid))
                          : std::optional<std::string>("cannot write " + record);
  if (refused) {
    // Sway may have accepted some of the commands before the refusal, so all are unbound; the
    // answer is ignored, since keys never bound are refused here.
    run(unbind_commands(hotkey_codes));
    unlink(record.c_str());
    close(record_fd);
    logger().error("Sway refused the hotkey bindings \u2014 " + *refused);
    return false;
  }

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    close(record_fd);
    logger().error("Cannot start the watcher of the sway bindings");
    return false;
  }
  const std::string sock = socket_path();
  const std::string unbind = message(RUN_COMMAND, unbind_commands(hotkey_codes));
  pid_t child = fork();
  if (child == 0) {
    // With a write end left in the child, its read would never see the pipe close.
    close(fds[1]);
    close_inherited(fds[0]);
    watch(fds[0], pid, sock.c_str(), record.c_str(), unbind);
  }
  close(fds[0]);
  // Our end stays open, unseen by the children we start, until we end.
  close(record_fd);
  if (child < 0) logger().warning("No watcher for the sway bindings: a crash would leave them");

  int events = connect_to(sock);
  std::string subscribe = message(SUBSCRIBE, R"(["binding"])");
  std::optional<Reply> answer;
  if (events >= 0 && write_all(events, subscribe.data(), subscribe.size()))
    answer = receive(events);
  if (!answer || answer->payload.find("true") == std::string::npos) {
    if (events >= 0) close(events);
    logger().error("Cannot subscribe to sway's binding events");
    return false;
  }
  {
    // The codes are published once the subscription stands, so after a failed start bound_codes
    // stays empty. The lock allows it to be called from other threads.
    std::lock_guard lock(bound().mutex);
    bound().codes = hotkey_codes;
  }
  std::thread(listen, events, pid).detach();
  std::string keys;
  for (int code : hotkey_codes) keys += (keys.empty() ? "" : ", ") + std::to_string(code);
  logger().info("Sway hotkey bindings active (keycodes " + keys + ")");
  return true;
}

std::set<int> bound_codes() {
  std::lock_guard lock(bound().mutex);
  return bound().codes;
}

}  // namespace sayvel::keys_sway
