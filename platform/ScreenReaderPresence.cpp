/*
 * Decides whether a screen reader is active by asking over D-Bus, cheapest sign first. The
 * desktop's switch on the session bus settles the matter when it is on. Otherwise the address of
 * the accessibility bus is looked up, the registry there is asked for its listeners, and
 * ReaderListening judges the list without any further calls. Failed calls turn into false or empty
 * results on the way up.
 */
#include "platform/ScreenReaderPresence.h"

#include <gio/gio.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <string_view>

#include "platform/Log.h"

namespace sonavik {

namespace {

constexpr int kCallTimeoutMs = 500;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Connection = std::unique_ptr<GDBusConnection, ObjectUnref>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Whether a listener for `registered` hears `wanted`: the registry matches by prefix, each
// part up to its colon ("Object:" hears every object event; "Focus::" is the focus event; an
// empty type hears everything).
bool Hears(std::string_view registered, std::string_view wanted) {
  while (!registered.empty() && registered.back() == ':') registered.remove_suffix(1);
  // Only colons were left, or nothing at all, which stands for every event.
  if (registered.empty()) return true;
  // The match must end at a part boundary. "Object:" is cut to "Object" and hears
  // "Object:StateChanged:Focused" because a colon follows, while "Obj" does not. A registered type
  // longer than the wanted one does not match either.
  return wanted.substr(0, registered.size()) == registered &&
         (registered.size() == wanted.size() || wanted[registered.size()] == ':');
}

bool HearsAny(std::string_view registered, std::initializer_list<std::string_view> wanted) {
  for (std::string_view w : wanted) {
    if (Hears(registered, w)) return true;
  }
  return false;
}

// The no-auto-start flag keeps the question itself from launching the accessibility service. The
// type is checked before the value is read, since the property arrives as a variant that could
// hold something else.
bool DesktopSwitchOn(GDBusConnection* session) {
  Variant reply(g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                                            "Get", g_variant_new("(ss)", "org.a11y.Status", "ScreenReaderEnabled"),
                                            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs,
                                            nullptr, nullptr));
  if (!reply) return false;
  GVariant* raw = nullptr;
  g_variant_get(reply.get(), "(v)", &raw);
  const Variant value(raw);
  return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
}

// The accessibility bus: AT_SPI_BUS_ADDRESS when set (as the toolkit reads it), else the
// address the session's launcher gives; empty when there is none.
std::string AccessibilityBusAddress(GDBusConnection* session) {
  if (const char* set = std::getenv("AT_SPI_BUS_ADDRESS"); set && *set) return set;
  Variant reply(g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                            nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                            kCallTimeoutMs, nullptr, nullptr));
  if (!reply) return {};
  // "&s" lends a pointer into the reply; the returned string copies it before the reply is
  // released.
  const gchar* address = nullptr;
  g_variant_get(reply.get(), "(&s)", &address);
  return address ? address : "";
}

std::vector<RegisteredEvent> RegisteredEvents(const std::string& address) {
  std::vector<RegisteredEvent> events;
  // This connection is private to the call, unlike the shared one from g_bus_get_sync, so it may
  // be closed here. The reply stays valid after that, as it holds its own data.
  const Connection bus(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
  if (!bus) return events;
  Variant reply(g_dbus_connection_call_sync(bus.get(), "org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                            "org.a11y.atspi.Registry", "GetRegisteredEvents", nullptr,
                                            G_VARIANT_TYPE("(a(ss))"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs,
                                            nullptr, nullptr));
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  if (!reply) return events;
  // The iterator is allocated by g_variant_get and must be freed. The strings it yields are
  // borrowed from the reply, and emplace_back copies them.
  GVariantIter* list = nullptr;
  g_variant_get(reply.get(), "(a(ss))", &list);
  const gchar* client = nullptr;
  const gchar* event = nullptr;
  while (g_variant_iter_next(list, "(&s&s)", &client, &event)) events.emplace_back(client, event);
  g_variant_iter_free(list);
  return events;
}

}  // namespace

// Flags are gathered per client, because a client may register its events one by one and in any
// order. One client with "Object:" alone satisfies both. If one client has only "Focus:" and
// another only "Object:PropertyChange:AccessibleName", the result is false.
bool ReaderListening(const std::vector<RegisteredEvent>& events) {
  struct Heard {
    bool focus = false;
    bool names = false;
  };
  std::map<std::string, Heard> clients;
  for (const auto& [client, event] : events) {
    Heard& heard = clients[client];
    heard.focus = heard.focus || HearsAny(event, {"Focus:", "Object:StateChanged:Focused"});
    heard.names = heard.names || Hears(event, "Object:PropertyChange:AccessibleName");
    if (heard.focus && heard.names) return true;
  }
  return false;
}

bool ScreenReaderRunning() {
  const Connection session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!session) return false;
  if (DesktopSwitchOn(session.get())) return true;
  const std::string address = AccessibilityBusAddress(session.get());
  if (address.empty()) return false;
  const bool reader = ReaderListening(RegisteredEvents(address));
  // exchange returns the previous answer, so a line is logged only when the answer changes, also
  // with several threads calling. Starting from false keeps a first "no reader" silent. Answers
  // given by the desktop's switch return earlier and do not touch this state.
  static std::atomic<bool> toldReader{false};
  if (toldReader.exchange(reader) != reader) {
    LogText("SPEECH", reader ? "A screen reader listens on the accessibility bus" : "No screen reader listens any more");
  }
  return reader;
}

}  // namespace sonavik
