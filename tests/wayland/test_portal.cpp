// The hotkey through the desktop portal's global shortcuts, against a
// stand-in portal (python3-dbusmock) on a private session bus of the
// test's own: the bus starts the stand-in on the first call, as a desktop
// starts its portal. The stand-in answers CreateSession and
// BindShortcuts the way xdg-desktop-portal 1.16 does (a Request object
// whose Response signal carries the results, the session's handle as a
// string) and emits Activated / Deactivated when the test asks it to.
// Run by scripts/stages/56-portal.sh (as an ordinary user when the stage
// runs as root).
// ctest-labels: portal
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/linux/key_routing_x11.h"
#include "linux/keys_portal.h"
#include "linux/route.h"
#include "support/piped_child.h"
#include "support/wait.h"

namespace sayvel {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::eventually;

constexpr int ALT_R = 108;
constexpr int CTRL_R = 105;
const auto LIMIT = std::chrono::seconds(20);  // for a stuck machine only

// The stand-in portal, a dbusmock template. GLOBAL_SHORTCUTS (the
// interface is there) and REFUSE (it refuses every session) are set on
// the first lines by the test.
constexpr const char* MOCK_TEMPLATE = R"PY(
import dbus
from dbusmock import MOCK_IFACE, mockobject
from gi.repository import GLib

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
SHORTCUTS = 'org.freedesktop.portal.GlobalShortcuts'
MAIN_IFACE = SHORTCUTS if GLOBAL_SHORTCUTS else 'org.freedesktop.portal.Settings'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.sessions = []
    if GLOBAL_SHORTCUTS:
        mock.AddProperties(SHORTCUTS, dbus.Dictionary({'version': dbus.UInt32(1)}, signature='sv'))


def sender_part(sender):
    return sender[1:].replace('.', '_')


# A Request object whose Response comes after the call's answer.
def request(mock, sender, token, results, response=0):
    path = MAIN_OBJ + '/request/' + sender_part(sender) + '/' + token
    mock.AddObject(path, 'org.freedesktop.portal.Request', {}, [('Close', '', '', '')])

    def respond():
        mockobject.objects[path].EmitSignal('org.freedesktop.portal.Request', 'Response',
                                            'ua{sv}', [dbus.UInt32(response), results])
        return False
    GLib.idle_add(respond)
    return dbus.ObjectPath(path)


if GLOBAL_SHORTCUTS:
    @dbus.service.method(SHORTCUTS, in_signature='a{sv}', out_signature='o',
                         sender_keyword='sender')
    def CreateSession(self, options, sender=None):
        session = MAIN_OBJ + '/session/' + sender_part(sender) + '/' + options['session_handle_token']
        self.AddObject(session, 'org.freedesktop.portal.Session', {}, [
            ('Close', '', '', 'objects["%s"].sessions.remove(self.path)' % MAIN_OBJ)])
        self.sessions.append(session)
        # 1.16 gives the handle as a string.
        return request(self, sender, options['handle_token'],
                       dbus.Dictionary({'session_handle': dbus.String(session)}, signature='sv'),
                       2 if REFUSE else 0)

    @dbus.service.method(SHORTCUTS, in_signature='oa(sa{sv})sa{sv}', out_signature='o',
                         sender_keyword='sender')
    def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
        bound = dbus.Array([dbus.Struct((s[0], dbus.Dictionary(
            {'description': s[1]['description'], 'trigger_description': 'Right Alt'},
            signature='sv'))) for s in shortcuts], signature='(sa{sv})')
        return request(self, sender, options['handle_token'],
                       dbus.Dictionary({'shortcuts': bound}, signature='sv'))


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def Sessions(self):
    return self.sessions


# Emits Activated (active) or Deactivated for `shortcut` in every session.
@dbus.service.method(MOCK_IFACE, in_signature='sb', out_signature='')
def Trigger(self, shortcut, active):
    for session in self.sessions:
        self.EmitSignal(SHORTCUTS, 'Activated' if active else 'Deactivated', 'osta{sv}',
                        [dbus.ObjectPath(session), shortcut, dbus.UInt64(0),
                         dbus.Dictionary({}, signature='sv')])
)PY";

enum class Portal { none, without_shortcuts, refusing, with_shortcuts };

// A private session bus in a folder of its own, which starts the stand-in
// portal when it is first called. DBUS_SESSION_BUS_ADDRESS points at it
// while the object lives.
class PrivateBus {
 public:
  explicit PrivateBus(Portal portal) {
    char folder[] = "/tmp/sayvel-portal.XXXXXX";
    dir_ = mkdtemp(folder);
    fs::create_directories(dir_ / "services");
    const std::string address = "unix:path=" + (dir_ / "bus").string();
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>"
        << address << "</listen><auth>EXTERNAL</auth><servicedir>" << (dir_ / "services").string()
        << "</servicedir><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    if (portal != Portal::none) {
      std::ofstream(dir_ / "portal_mock.py")
          << "GLOBAL_SHORTCUTS = " << (portal == Portal::without_shortcuts ? "False" : "True")
          << "\nREFUSE = " << (portal == Portal::refusing ? "True" : "False") << "\n"
          << MOCK_TEMPLATE;
      std::ofstream(dir_ / "services" / "portal.service")
          << "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=/usr/bin/python3 -m "
             "dbusmock --template "
          << (dir_ / "portal_mock.py").string() << "\n";
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    daemon_ = std::make_unique<Child>(std::vector<std::string>{
        "/usr/bin/dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork",
        "--print-address=1"});
    ready_ = eventually([&] { return !daemon_->lines().empty(); }, LIMIT);
  }
  ~PrivateBus() {
    daemon_->terminate();
    daemon_.reset();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    fs::remove_all(dir_);
  }
  bool ready() const { return ready_; }

  // Calls a method of the stand-in's Mock interface on its main object.
  GVariant* mock(const char* method, GVariant* parameters) {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus) return nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.DBus.Mock", method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
        nullptr, &error);
    if (error) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return reply;
  }

  void trigger(int keycode, bool active) {
    GVariant* reply =
        mock("Trigger", g_variant_new("(sb)", keys_portal::shortcut_id(keycode).c_str(), active));
    if (reply) g_variant_unref(reply);
  }

  std::vector<std::string> session_paths() {
    std::vector<std::string> out;
    GVariant* reply = mock("Sessions", nullptr);
    if (!reply) return out;
    GVariantIter* list = nullptr;
    const gchar* path = nullptr;
    g_variant_get(reply, "(as)", &list);
    while (g_variant_iter_next(list, "&s", &path)) out.emplace_back(path);
    g_variant_iter_free(list);
    g_variant_unref(reply);
    return out;
  }
  std::size_t sessions() { return session_paths().size(); }

  // Another peer on the bus sends Activated for `session` straight to its
  // owner (named in the session's path), as the portal would; the bus has
  // routed it when this returns.
  void forge_activated(const std::string& session, int keycode) {
    const std::string prefix = "/org/freedesktop/portal/desktop/session/";
    std::string owner = ":" + session.substr(prefix.size(), session.rfind('/') - prefix.size());
    for (char& c : owner)
      if (c == '_') c = '.';
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    EXPECT_TRUE(g_dbus_connection_emit_signal(
        bus, owner.c_str(), "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.GlobalShortcuts", "Activated",
        g_variant_new("(ost@a{sv})", session.c_str(), keys_portal::shortcut_id(keycode).c_str(),
                      guint64{0}, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
        nullptr));
    // The bus handles a connection's messages in order: once it answers,
    // the signal is on its way to the owner, ahead of anything sent later.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer", "Ping",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }

  // The shortcuts of each BindShortcuts call: (id, description, trigger).
  std::vector<std::vector<std::string>> bound_shortcuts() {
    std::vector<std::vector<std::string>> out;
    GVariant* reply = mock("GetMethodCalls", g_variant_new("(s)", "BindShortcuts"));
    if (!reply) return out;
    GVariant* calls = g_variant_get_child_value(reply, 0);
    for (std::size_t i = 0; i < g_variant_n_children(calls); ++i) {
      GVariant* call = g_variant_get_child_value(calls, i);
      GVariant* args = g_variant_get_child_value(call, 1);
      GVariant* boxed = g_variant_get_child_value(args, 1);
      GVariant* shortcuts = g_variant_get_variant(boxed);
      for (std::size_t j = 0; j < g_variant_n_children(shortcuts); ++j) {
        const gchar* id = nullptr;
        GVariant* properties = nullptr;
        g_variant_get_child(shortcuts, j, "(&s@a{sv})", &id, &properties);
        const gchar* description = "";
        const gchar* trigger = "";
        g_variant_lookup(properties, "description", "&s", &description);
        g_variant_lookup(properties, "preferred_trigger", "&s", &trigger);
        out.push_back({id, description, trigger});
        g_variant_unref(properties);
      }
      g_variant_unref(shortcuts);
      g_variant_unref(boxed);
      g_variant_unref(args);
      g_variant_unref(call);
    }
    g_variant_unref(calls);
    g_variant_unref(reply);
    return out;
  }

 private:
  fs::path dir_;
  std::unique_ptr<Child> daemon_;
  bool ready_ = false;
};

// The presses and releases that reach key_routing's handlers.
struct Seen {
  std::mutex mutex;
  std::vector<std::pair<int, bool>> events;

  KeyHandlers handlers() {
    KeyHandlers h;
    h.on_press = [this](int code) { add(code, true); };
    h.on_release = [this](int code) { add(code, false); };
    return h;
  }
  void add(int code, bool down) {
    std::lock_guard lock(mutex);
    events.emplace_back(code, down);
  }
  std::vector<std::pair<int, bool>> now() {
    std::lock_guard lock(mutex);
    return events;
  }
  bool reached(std::size_t n) {
    return eventually([&] { return now().size() >= n; }, LIMIT);
  }
};

TEST(PortalShortcuts, ActivatedAndDeactivatedArePressAndRelease) {
  PrivateBus bus(Portal::with_shortcuts);
  ASSERT_TRUE(bus.ready());
  ASSERT_EQ(keys_portal::version(), 1u);
  Seen seen;
  ASSERT_TRUE(keys_portal::start({ALT_R, CTRL_R}, seen.handlers()));
  ASSERT_TRUE(keys_portal::wait_bound(LIMIT));
  EXPECT_EQ(bus.sessions(), 1u);
  using Row = std::vector<std::string>;
  EXPECT_EQ(bus.bound_shortcuts(),
            (std::vector<Row>{{"hotkey-105", "Sayvel: hold to dictate (Control_R)", "Control_R"},
                              {"hotkey-108", "Sayvel: hold to dictate (Alt_R)", "Alt_R"}}));

  // Only the portal is heard: another peer that names our session is not.
  ASSERT_EQ(bus.session_paths().size(), 1u);
  bus.forge_activated(bus.session_paths().front(), CTRL_R);

  // A repeated Activated is the held key repeating: one press. The lone
  // Deactivated after the release is nothing.
  bus.trigger(ALT_R, true);
  bus.trigger(ALT_R, true);
  bus.trigger(ALT_R, false);
  bus.trigger(ALT_R, false);
  bus.trigger(CTRL_R, true);
  bus.trigger(CTRL_R, false);
  ASSERT_TRUE(seen.reached(4));
  using Event = std::pair<int, bool>;
  EXPECT_EQ(seen.now(),
            (std::vector<Event>{{ALT_R, true}, {ALT_R, false}, {CTRL_R, true}, {CTRL_R, false}}));

  // Held again after its release: a new press.
  bus.trigger(ALT_R, true);
  bus.trigger(ALT_R, false);
  ASSERT_TRUE(seen.reached(6));
  EXPECT_EQ(seen.now().size(), 6u);

  // The session is closed at the end.
  keys_portal::stop();
  EXPECT_EQ(bus.sessions(), 0u);
}

TEST(PortalShortcuts, APortalWithoutTheInterfaceIsNotUsed) {
  {
    PrivateBus bus(Portal::without_shortcuts);
    ASSERT_TRUE(bus.ready());
    EXPECT_EQ(keys_portal::version(), std::nullopt);
    Seen seen;
    EXPECT_FALSE(keys_portal::start({ALT_R}, seen.handlers()));
  }
  {
    PrivateBus bus(Portal::none);
    ASSERT_TRUE(bus.ready());
    EXPECT_EQ(keys_portal::version(), std::nullopt);
  }
  // No session bus: nothing is started to find one.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string kept = runtime ? runtime : "";
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(keys_portal::version(), std::nullopt);
  if (runtime) setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
}

TEST(PortalShortcuts, ShortcutIdsAndTriggers) {
  EXPECT_EQ(keys_portal::keycode_of_shortcut(keys_portal::shortcut_id(ALT_R)), ALT_R);
  for (const char* id : {"hotkey-", "hotkey-0108", "hotkey-1x", "hotkey-1234", "other-108"})
    EXPECT_EQ(keys_portal::keycode_of_shortcut(id), std::nullopt) << id;
  const std::pair<int, const char*> triggers[] = {
      {108, "Alt_R"}, {37, "Control_L"}, {67, "F1"},    {76, "F10"}, {95, "F11"},
      {191, "F13"},   {198, "F20"},      {65, "space"}, {9, ""},
  };
  for (const auto& [code, name] : triggers)
    EXPECT_EQ(keys_portal::preferred_trigger(code), name) << code;
}

// Where the compositor lacks the wlroots route, the paste goes through
// X11 and the hotkey through the portal when it has global shortcuts; a
// whole wlroots route keeps its own hotkey.
TEST(PortalShortcuts, TheRouteChoice) {
  route::WaylandProbe kde{true, true, true, {"zwlr_data_control_manager_v1"}, true};
  route::WaylandProbe plain = kde;
  plain.global_shortcuts = false;
  route::WaylandProbe whole{true, true, true, {}, true};
  route::WaylandProbe x11_session;
  struct Case {
    route::WaylandProbe probe;
    bool x;
    std::optional<route::Kind> kind;
    bool portal;
  };
  const Case cases[] = {
      {kde, true, route::Kind::x11, true},        {plain, true, route::Kind::x11, false},
      {whole, true, route::Kind::wayland, false}, {x11_session, true, route::Kind::x11, false},
      {kde, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto choice = route::choose(c.probe, c.x);
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.portal_hotkey, c.portal);
  }
  // The WARNING is the XWayland one: the portal changes the keys only.
  EXPECT_EQ(route::choose(kde, true).line, route::choose(plain, true).line);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The whole program in a Wayland session whose compositor offers none of
// the wlroots route (here: none that answers), beside an X server of the
// test's own: it runs on X11 with the XWayland WARNING.
class ProgramOnXWayland {
 public:
  ProgramOnXWayland() {
    char folder[] = "/tmp/sayvel-portal-program.XXXXXX";
    dir_ = mkdtemp(folder);
    std::ofstream(dir_ / "config.json")
        << R"({"groq_api_key": "gsk_loopback_test", "onboarding_completed": true,)"
        << R"( "sound_on": false})";
    xvfb_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1",
                                                             "-nolisten", "tcp", "-noreset"});
    if (!eventually([&] { return !xvfb_->lines().empty(); }, LIMIT)) return;
    const char* bin = std::getenv("SAYVEL_WAYLAND_BIN");
    const std::string program =
        bin ? std::string(bin) + "/sayvel" : std::string(SAYVEL_BINARY_DIR) + "/sayvel";
    program_ = std::make_unique<Child>(std::vector<std::string>{
        "/usr/bin/env", "-u", "SWAYSOCK", "DISPLAY=:" + xvfb_->lines().front(),
        "WAYLAND_DISPLAY=sayvel-no-such-compositor", "SAYVEL_PROJECT_DIR=" + dir_.string(),
        program});
    listening_ = program_->wait_line("  Listening... hold your hotkey and speak.");
  }
  ~ProgramOnXWayland() {
    if (program_) program_->terminate();
    program_.reset();
    xvfb_->terminate();
    xvfb_.reset();
    fs::remove_all(dir_);
  }
  bool listening() const { return listening_; }
  std::string log() const { return read_file(dir_ / "sayvel.log"); }
  bool log_has(const std::string& line) const {
    return eventually([&] { return log().find(line) != std::string::npos; }, LIMIT);
  }
  // Ends the program as a desktop's log-out does; its exit status.
  int end() {
    program_->terminate();
    return program_->wait_exit();
  }

 private:
  fs::path dir_;
  std::unique_ptr<Child> xvfb_, program_;
  bool listening_ = false;
};

const std::string XWAYLAND_WARNING =
    "[WARNING] The Wayland compositor (WAYLAND_DISPLAY) cannot be reached \u2014 using X11 "
    "through XWayland";

// Its hotkey then comes from the portal, not from the X server.
TEST(PortalShortcuts, TheProgramTakesItsHotkeyFromThePortal) {
  PrivateBus bus(Portal::with_shortcuts);
  ASSERT_TRUE(bus.ready());
  ProgramOnXWayland program;
  ASSERT_TRUE(program.listening());
  ASSERT_TRUE(program.log_has("Hotkey bound through the desktop's global shortcuts"))
      << program.log();
  bus.trigger(ALT_R, true);
  bus.trigger(ALT_R, true);
  bus.trigger(ALT_R, false);
  ASSERT_TRUE(program.log_has("Hotkey RELEASED (0x6C)")) << program.log();
  EXPECT_EQ(program.end(), 0);
  const std::string log = program.log();
  EXPECT_EQ(count(log, "Hotkey PRESSED (0x6C)"), 1u) << log;
  EXPECT_EQ(count(log, "Hotkey RELEASED (0x6C)"), 1u) << log;
  EXPECT_NE(log.find(XWAYLAND_WARNING), std::string::npos) << log;
  EXPECT_EQ(log.find("XInput2 key listener active"), std::string::npos) << log;
}

// A portal that refuses the session leaves the hotkey to the X server,
// with a WARNING saying what that means.
TEST(PortalShortcuts, ARefusedSessionFallsBackToTheXServer) {
  PrivateBus bus(Portal::refusing);
  ASSERT_TRUE(bus.ready());
  ProgramOnXWayland program;
  ASSERT_TRUE(program.listening());
  EXPECT_EQ(program.end(), 0);
  const std::string log = program.log();
  EXPECT_NE(log.find(XWAYLAND_WARNING), std::string::npos) << log;
  EXPECT_NE(log.find("[ERROR] Cannot use the desktop's global shortcuts \u2014 the portal refused "
                     "the session (answer 2)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[WARNING] The hotkey is heard only while an X11 window has the focus (the "
                     "desktop's global shortcuts could not be used)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("XInput2 key listener active"), std::string::npos) << log;
}

}  // namespace
}  // namespace sayvel
