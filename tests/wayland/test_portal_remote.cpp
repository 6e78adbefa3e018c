// Typing and the clipboard through the desktop portal's RemoteDesktop and
// Clipboard interfaces, against a stand-in portal (python3-dbusmock) on a
// private session bus of the test's own that starts it on the first call.
// The stand-in answers as xdg-desktop-portal 1.18 does: Request objects
// whose Response comes after the call's answer, ConnectToEIS handing over
// one end of a socket pair, SelectionWrite / SelectionRead handing over
// pipes; it plays the other programs too (a copy, a paste that reads the
// clipboard). The libei side is not built here (no libei in Debian 12):
// the chord is the test's own, reading as a pasting window would.
// Run by scripts/stages/56-portal.sh (as an ordinary user when the stage
// runs as root).
// ctest-labels: portal
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "linux/clipboard_wayland.h"
#include "linux/paste_portal.h"
#include "linux/paste_x11.h"
#include "linux/remote_portal.h"
#include "linux/route.h"
#include "support/piped_child.h"
#include "support/wait.h"

namespace sayvel {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::eventually;

const auto LIMIT = std::chrono::seconds(20);  // for a stuck machine only

// The stand-in portal. REMOTE_VERSION, CLIPBOARD, START_ANSWER, DEVICES
// and CLIPBOARD_ENABLED are set on the first lines by the test.
constexpr const char* MOCK_TEMPLATE = R"PY(
import os
import socket
import dbus
from dbusmock import MOCK_IFACE, mockobject
from gi.repository import GLib

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
REMOTE = 'org.freedesktop.portal.RemoteDesktop'
CLIP = 'org.freedesktop.portal.Clipboard'
MAIN_IFACE = REMOTE
SYSTEM_BUS = False


def load(mock, parameters):
    mock.sessions = []
    mock.selection = {}      # another program's selection: type -> bytes
    mock.transfers = {}      # serial -> (bytes, success)
    mock.pending = {}        # serial -> read end of SelectionWrite's pipe
    mock.serial = 0
    mock.offered = []        # the types of each SetSelection
    mock.eis = None
    mock.AddProperties(REMOTE, dbus.Dictionary({'version': dbus.UInt32(REMOTE_VERSION),
                                                'AvailableDeviceTypes': dbus.UInt32(7)},
                                               signature='sv'))
    if CLIPBOARD:
        mock.AddProperties(CLIP, dbus.Dictionary({'version': dbus.UInt32(1)}, signature='sv'))


def sender_part(sender):
    return sender[1:].replace('.', '_')


def request(mock, sender, token, results, response=0):
    path = MAIN_OBJ + '/request/' + sender_part(sender) + '/' + token
    mock.AddObject(path, 'org.freedesktop.portal.Request', {}, [('Close', '', '', '')])

    def respond():
        mockobject.objects[path].EmitSignal('org.freedesktop.portal.Request', 'Response',
                                            'ua{sv}', [dbus.UInt32(response), results])
        return False
    GLib.idle_add(respond)
    return dbus.ObjectPath(path)


def owner_changed(mock, types, ours):
    for session in mock.sessions:
        mock.EmitSignal(CLIP, 'SelectionOwnerChanged', 'oa{sv}', [dbus.ObjectPath(session),
                        dbus.Dictionary({'mime_types': dbus.Array(types, signature='s'),
                                         'session_is_owner': dbus.Boolean(ours)},
                                        signature='sv')])


@dbus.service.method(REMOTE, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
def CreateSession(self, options, sender=None):
    session = MAIN_OBJ + '/session/' + sender_part(sender) + '/' + options['session_handle_token']
    self.AddObject(session, 'org.freedesktop.portal.Session', {}, [
        ('Close', '', '', 'objects["%s"].sessions.remove(self.path)' % MAIN_OBJ)])
    self.sessions.append(session)
    return request(self, sender, options['handle_token'],
                   dbus.Dictionary({'session_handle': dbus.ObjectPath(session)}, signature='sv'))


@dbus.service.method(REMOTE, in_signature='oa{sv}', out_signature='o', sender_keyword='sender')
def SelectDevices(self, session, options, sender=None):
    return request(self, sender, options['handle_token'], dbus.Dictionary({}, signature='sv'))


@dbus.service.method(REMOTE, in_signature='osa{sv}', out_signature='o', sender_keyword='sender')
def Start(self, session, parent, options, sender=None):
    return request(self, sender, options['handle_token'],
                   dbus.Dictionary({'devices': dbus.UInt32(DEVICES),
                                    'clipboard_enabled': dbus.Boolean(CLIPBOARD_ENABLED)},
                                   signature='sv'), START_ANSWER)


@dbus.service.method(REMOTE, in_signature='oa{sv}', out_signature='h')
def ConnectToEIS(self, session, options):
    ours, theirs = socket.socketpair()
    self.eis = ours
    ours.sendall(b'EIS')
    fd = dbus.types.UnixFd(theirs.fileno())
    theirs.close()
    return fd


@dbus.service.method(CLIP, in_signature='oa{sv}', out_signature='')
def RequestClipboard(self, session, options):
    pass


@dbus.service.method(CLIP, in_signature='oa{sv}', out_signature='')
def SetSelection(self, session, options):
    self.offered.append(list(options['mime_types']))
    self.selection = None
    owner_changed(self, options['mime_types'], True)


@dbus.service.method(CLIP, in_signature='ou', out_signature='h')
def SelectionWrite(self, session, serial):
    r, w = os.pipe()
    self.pending[int(serial)] = r
    fd = dbus.types.UnixFd(w)
    os.close(w)
    return fd


@dbus.service.method(CLIP, in_signature='oub', out_signature='')
def SelectionWriteDone(self, session, serial, success):
    data = b''
    r = self.pending.pop(int(serial), None)
    if r is not None:
        while True:
            chunk = os.read(r, 65536)
            if not chunk:
                break
            data += chunk
        os.close(r)
    self.transfers[int(serial)] = (data, bool(success))


@dbus.service.method(CLIP, in_signature='os', out_signature='h')
def SelectionRead(self, session, mime_type):
    if not self.selection or mime_type not in self.selection:
        raise dbus.exceptions.DBusException('no such type', name='org.freedesktop.portal.Error.Failed')
    r, w = os.pipe()
    os.write(w, self.selection[mime_type])
    os.close(w)
    fd = dbus.types.UnixFd(r)
    os.close(r)
    return fd


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def Sessions(self):
    return self.sessions


# Another program copies: the selection is its own.
@dbus.service.method(MOCK_IFACE, in_signature='a{ss}', out_signature='')
def Copy(self, contents):
    self.selection = {k: v.encode() for k, v in contents.items()}
    owner_changed(self, list(contents.keys()), False)


# Another program pastes `mime_type`: the session is asked for it.
@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='u')
def Transfer(self, mime_type):
    self.serial += 1
    for session in self.sessions:
        self.EmitSignal(CLIP, 'SelectionTransfer', 'osu',
                        [dbus.ObjectPath(session), mime_type, dbus.UInt32(self.serial)])
    return dbus.UInt32(self.serial)


# What the session wrote for `serial`: (answered, text, success).
@dbus.service.method(MOCK_IFACE, in_signature='u', out_signature='bsb')
def Transferred(self, serial):
    if int(serial) not in self.transfers:
        return (False, '', False)
    data, success = self.transfers[int(serial)]
    return (True, data.decode(), success)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='aas')
def Offered(self):
    return dbus.Array(self.offered, signature='as')
)PY";

struct Mock {
  unsigned remote_version = 2;
  bool clipboard = true;
  unsigned start_answer = 0;
  unsigned devices = 1;
  bool clipboard_enabled = true;
};

const char* py(bool b) {
  return b ? "True" : "False";
}

// A private session bus in a folder of its own, which starts the stand-in
// portal when it is first called. DBUS_SESSION_BUS_ADDRESS points at it
// while the object lives.
class PortalBus {
 public:
  explicit PortalBus(const Mock& m) {
    char folder[] = "/tmp/sayvel-remote-portal.XXXXXX";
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
    std::ofstream(dir_ / "portal_mock.py")
        << "REMOTE_VERSION = " << m.remote_version << "\nCLIPBOARD = " << py(m.clipboard)
        << "\nSTART_ANSWER = " << m.start_answer << "\nDEVICES = " << m.devices
        << "\nCLIPBOARD_ENABLED = " << py(m.clipboard_enabled) << "\n"
        << MOCK_TEMPLATE;
    std::ofstream(dir_ / "services" / "portal.service")
        << "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=/usr/bin/python3 -m "
           "dbusmock --template "
        << (dir_ / "portal_mock.py").string() << "\n";
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    daemon_ = std::make_unique<Child>(std::vector<std::string>{
        "/usr/bin/dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork",
        "--print-address=1"});
    ready_ = eventually([&] { return !daemon_->lines().empty(); }, LIMIT);
    if (ready_)
      bus_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
  }
  ~PortalBus() {
    remote_portal::stop();
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    daemon_->terminate();
    daemon_.reset();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    fs::remove_all(dir_);
  }
  bool ready() const { return ready_ && bus_; }

  // Calls a method of the stand-in's Mock interface; its answer.
  GVariant* mock(const char* method, GVariant* parameters, const char* answer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.DBus.Mock", method, parameters, G_VARIANT_TYPE(answer),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (error) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return reply;
  }

  // The portal's methods called so far, in order (dbusmock's record).
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    GVariant* reply = mock("GetCalls", nullptr, "(a(tsav))");
    if (!reply) return out;
    GVariantIter* list = nullptr;
    const gchar* name = nullptr;
    g_variant_get(reply, "(a(tsav))", &list);
    while (g_variant_iter_next(list, "(t&s@av)", nullptr, &name, nullptr)) out.emplace_back(name);
    g_variant_iter_free(list);
    g_variant_unref(reply);
    return out;
  }

  // The option `key` (a u) of the first call of `method`.
  std::optional<guint32> option(const char* method, const char* key) {
    GVariant* reply = mock("GetMethodCalls", g_variant_new("(s)", method), "(a(tav))");
    if (!reply) return std::nullopt;
    std::optional<guint32> out;
    VariantPtr calls(g_variant_get_child_value(reply, 0));
    if (g_variant_n_children(calls.get()) > 0) {
      VariantPtr call(g_variant_get_child_value(calls.get(), 0));
      VariantPtr args(g_variant_get_child_value(call.get(), 1));
      VariantPtr boxed(g_variant_get_child_value(args.get(), 1));
      VariantPtr options(g_variant_get_variant(boxed.get()));
      guint32 value = 0;
      if (g_variant_lookup(options.get(), key, "u", &value)) out = value;
    }
    g_variant_unref(reply);
    return out;
  }

  std::size_t sessions() {
    GVariant* reply = mock("Sessions", nullptr, "(as)");
    if (!reply) return 0;
    VariantPtr list(g_variant_get_child_value(reply, 0));
    std::size_t n = g_variant_n_children(list.get());
    g_variant_unref(reply);
    return n;
  }

  void copy(const std::map<std::string, std::string>& contents) {
    GVariantBuilder dict;
    g_variant_builder_init(&dict, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [type, text] : contents)
      g_variant_builder_add(&dict, "{ss}", type.c_str(), text.c_str());
    if (GVariant* reply = mock("Copy", g_variant_new("(a{ss})", &dict), "()"))
      g_variant_unref(reply);
  }

  // A paste of `type` by another program: what the session wrote, once it
  // said it was done; nothing when it failed or did not answer.
  std::optional<std::string> paste(const std::string& type) {
    GVariant* reply = mock("Transfer", g_variant_new("(s)", type.c_str()), "(u)");
    if (!reply) return std::nullopt;
    guint32 serial = 0;
    g_variant_get(reply, "(u)", &serial);
    g_variant_unref(reply);
    std::optional<std::string> text;
    bool answered = eventually(
        [&] {
          GVariant* r = mock("Transferred", g_variant_new("(u)", serial), "(bsb)");
          if (!r) return true;
          gboolean done = FALSE, success = FALSE;
          const gchar* data = nullptr;
          g_variant_get(r, "(b&sb)", &done, &data, &success);
          if (done && success) text = data;
          g_variant_unref(r);
          return done != FALSE;
        },
        LIMIT);
    EXPECT_TRUE(answered) << "no SelectionWriteDone for " << type;
    return text;
  }

  // The types of each SetSelection, in order.
  std::vector<std::vector<std::string>> offered() {
    std::vector<std::vector<std::string>> out;
    GVariant* reply = mock("Offered", nullptr, "(aas)");
    if (!reply) return out;
    GVariantIter* outer = nullptr;
    g_variant_get(reply, "(aas)", &outer);
    GVariantIter* inner = nullptr;
    while (g_variant_iter_next(outer, "as", &inner)) {
      out.emplace_back();
      const gchar* type = nullptr;
      while (g_variant_iter_next(inner, "&s", &type)) out.back().emplace_back(type);
      g_variant_iter_free(inner);
    }
    g_variant_iter_free(outer);
    g_variant_unref(reply);
    return out;
  }

 private:
  struct Unref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
  };
  using VariantPtr = std::unique_ptr<GVariant, Unref>;

  fs::path dir_;
  std::unique_ptr<Child> daemon_;
  GDBusConnection* bus_ = nullptr;
  bool ready_ = false;
};

std::vector<std::string> text_types() {
  return {std::begin(clipboard_wayland::TEXT_TYPES), std::end(clipboard_wayland::TEXT_TYPES)};
}

TEST(RemotePortal, TheSessionStartsWithTheKeyboardAndTheClipboard) {
  PortalBus bus({});
  ASSERT_TRUE(bus.ready());
  auto support = remote_portal::probe();
  ASSERT_TRUE(support);
  EXPECT_TRUE(remote_portal::usable(*support));
  std::string why;
  auto fd = remote_portal::start(&why, std::chrono::seconds(20));
  ASSERT_TRUE(fd) << why;
  // RequestClipboard before Start, ConnectToEIS after it; the keyboard
  // alone asked for.
  std::vector<std::string> order;
  for (const auto& call : bus.calls())
    if (call != "Get" && call != "GetAll") order.push_back(call);
  EXPECT_EQ(order, (std::vector<std::string>{"CreateSession", "SelectDevices", "RequestClipboard",
                                             "Start", "ConnectToEIS"}));
  EXPECT_EQ(bus.option("SelectDevices", "types"), 1u);
  // The socket is the portal's EIS end.
  char hello[4] = {};
  EXPECT_EQ(read(*fd, hello, 3), 3);
  EXPECT_STREQ(hello, "EIS");
  close(*fd);
  EXPECT_EQ(bus.sessions(), 1u);
  remote_portal::stop();
  EXPECT_EQ(bus.sessions(), 0u);
}

// An older portal, one without the clipboard, a refusal in the dialog, a
// grant without the keyboard or the clipboard: no route, and why.
TEST(RemotePortal, WhatItCannotUseIsRefused) {
  struct Case {
    Mock mock;
    bool usable;
    const char* why;  // of start, when usable
  };
  Mock v1, no_clip, refused, no_keyboard, clip_denied;
  v1.remote_version = 1;
  no_clip.clipboard = false;
  refused.start_answer = 1;
  no_keyboard.devices = 2;
  clip_denied.clipboard_enabled = false;
  const Case cases[] = {
      {v1, false, ""},
      {no_clip, false, ""},
      {refused, true, "the user did not allow it (answer 1)"},
      {no_keyboard, true, "the keyboard was not allowed"},
      {clip_denied, true, "the clipboard was not allowed"},
  };
  for (const auto& c : cases) {
    PortalBus bus(c.mock);
    ASSERT_TRUE(bus.ready());
    auto support = remote_portal::probe();
    ASSERT_TRUE(support);
    EXPECT_EQ(remote_portal::usable(*support), c.usable) << c.why;
    if (!c.usable) continue;
    std::string why;
    EXPECT_EQ(remote_portal::start(&why, std::chrono::seconds(20)), std::nullopt);
    EXPECT_EQ(why, c.why);
    // Nothing is left running: no clipboard to set.
    EXPECT_EQ(remote_portal::set_text("x"), std::nullopt);
  }
  // No session bus: nothing.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string kept = runtime ? runtime : "";
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(remote_portal::probe(), std::nullopt);
  if (runtime) setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
}

// A started session with another program's selection on the clipboard.
class PortalPaste : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.ready());
    std::string why;
    auto fd = remote_portal::start(&why, std::chrono::seconds(20));
    ASSERT_TRUE(fd) << why;
    close(*fd);
    bus_.copy({{"text/plain;charset=utf-8", "earlier \u00e9"}, {"text/html", "<b>earlier</b>"}});
    // Once the session has heard of it, it can read it.
    ASSERT_TRUE(eventually([] {
      auto now = remote_portal::read_contents(paste_x11::KEPT_TIME_CAP, paste_x11::KEPT_SIZE_CAP);
      return now && now->text == "earlier \u00e9" && now->extra.size() == 1;
    }));
  }
  void TearDown() override { paste_portal::start({}); }

  PortalBus bus_{Mock{}};
};

// The chord makes the window read the clipboard: it gets the dictated
// text, and then the earlier selection is back, its kept kinds included.
TEST_F(PortalPaste, TheTextIsServedAndTheEarlierSelectionPutBack) {
  std::optional<std::string> read_by_window;
  paste_portal::start([&](bool with_shift) {
    EXPECT_FALSE(with_shift);
    read_by_window = bus_.paste("text/plain;charset=utf-8");
  });
  auto result = paste_portal::paste("dictated \u2014 text");
  EXPECT_EQ(result.kind, delivery::PasteResult::Kind::pasted) << result.reason;
  EXPECT_EQ(read_by_window, "dictated \u2014 text");

  auto offered = bus_.offered();
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[0], text_types());
  auto restored = text_types();
  restored.push_back("text/html");
  EXPECT_EQ(offered[1], restored);
  EXPECT_EQ(bus_.paste("UTF8_STRING"), "earlier \u00e9");
  EXPECT_EQ(bus_.paste("text/html"), "<b>earlier</b>");
  // A type nobody offered is refused, not answered with nothing.
  EXPECT_EQ(bus_.paste("image/png"), std::nullopt);
}

// Outcomes by what the clipboard saw after the chord: another program's
// copy before any read keeps its copy (nothing put back over it); no read
// at all leaves the text on the clipboard; both are "not pasted".
TEST_F(PortalPaste, ACopyAfterTheChordStaysAndNoReadIsNotPasted) {
  paste_portal::start([&](bool) { bus_.copy({{"text/plain", "their copy"}}); });
  auto taken = paste_portal::paste("dictated");
  EXPECT_EQ(bus_.offered().size(), 1u);  // ours only: nothing put back over their copy
  EXPECT_EQ(taken.kind, delivery::PasteResult::Kind::not_pasted);
  EXPECT_EQ(taken.reason, delivery::TAKEN);

  paste_portal::start([](bool) {});
  auto unread = paste_portal::paste("nobody reads this");
  EXPECT_EQ(unread.kind, delivery::PasteResult::Kind::not_pasted);
  EXPECT_EQ(unread.reason, delivery::NOT_READ);
  EXPECT_EQ(bus_.paste("text/plain"), "nobody reads this");

  // A chord that cannot be sent: not pasted, with its reason.
  paste_portal::start([](bool) { throw std::runtime_error("the keyboard is gone"); });
  auto failed = paste_portal::paste("x");
  EXPECT_EQ(failed.kind, delivery::PasteResult::Kind::not_pasted);
  EXPECT_EQ(failed.reason, "the keyboard is gone");
}

// The portal's route is taken in a Wayland session where the portal has
// all it needs and this build has libei; a refusal takes the choice
// without it. X11 sessions and a whole wlroots route are unchanged.
TEST(RemotePortal, TheRouteChoice) {
  route::WaylandProbe gnome{true, true, true, {"zwlr_data_control_manager_v1"}, false, true, true};
  route::WaylandProbe kde = gnome;
  kde.global_shortcuts = true;
  route::WaylandProbe refused = kde;
  refused.remote_desktop = false;
  route::WaylandProbe without_libei = kde;
  without_libei.libei = false;
  route::WaylandProbe whole{true, true, true, {}, true, true, true};
  route::WaylandProbe x11_session;
  x11_session.remote_desktop = x11_session.libei = true;
  struct Case {
    route::WaylandProbe probe;
    bool x;
    std::optional<route::Kind> kind;
    bool portal_hotkey;
    bool warning;
  };
  const Case cases[] = {
      {gnome, true, route::Kind::portal, false, false},
      {gnome, false, route::Kind::portal, false, false},
      {kde, false, route::Kind::portal, true, false},
      {refused, true, route::Kind::x11, true, true},
      {refused, false, std::nullopt, false, true},
      {without_libei, true, route::Kind::x11, true, true},
      {whole, true, route::Kind::wayland, false, false},
      {x11_session, true, route::Kind::x11, false, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    auto choice = route::choose(c.probe, c.x);
    EXPECT_EQ(choice.kind, c.kind) << i;
    EXPECT_EQ(choice.portal_hotkey, c.portal_hotkey) << i;
    EXPECT_EQ(!choice.line.empty(), c.warning) << i;
  }
  // Refused, the WARNING is the XWayland one, as without the portal.
  route::WaylandProbe plain = refused;
  plain.global_shortcuts = false;
  EXPECT_EQ(route::choose(refused, true).line, route::choose(plain, true).line);
}

}  // namespace
}  // namespace sayvel
