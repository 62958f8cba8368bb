/*
 * Runs the portal exchange as a chain of callbacks, each step starting the next: bus connection,
 * version, session, binding. CreateSession and BindShortcuts each finish twice, first with a
 * method reply that names a request object and then with that object's Response signal, which
 * carries the real result; one handler slot and one subscription are reused for both. Pending
 * calls hold a raw pointer to the client, so the destructor cancels them, and their callbacks must
 * check for cancellation before they touch it. Failures up to the creation of the session go
 * through Fail, which tells the owner later from the main loop.
 */
#include "platform/ShortcutsPortal.h"

#include <X11/Xlib.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "platform/Hotkeys.h"

namespace sonavik {

namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kShortcutsInterface[] = "org.freedesktop.portal.GlobalShortcuts";
constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";
constexpr char kRequestPathPrefix[] = "/org/freedesktop/portal/desktop/request/";
// The portal may start on demand and may ask the user before it answers a call.
constexpr int kCallTimeoutMs = 30000;

// The deleters below let unique_ptr hold one GLib reference each; unique_ptr never calls them for
// null, which these GLib functions do not accept.
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;
using CancellablePtr = std::unique_ptr<GCancellable, ObjectUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Decides whether asking GIO for the bus is worthwhile. With XDG_RUNTIME_DIR=/run/user/1000 and no
// address variable, it looks for /run/user/1000/bus; only the existence of that path is tested,
// not whether a bus answers there.
bool SessionBusConfigured() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  // Without the variable GIO looks for the user bus in the runtime folder; it would
  // otherwise try to start a bus of its own, which outlives the program.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime && access((std::string(runtime) + "/bus").c_str(), F_OK) == 0;
}

// The request object a call with `token` answers on: the caller's unique name without its
// colon, dots as underscores.
std::string RequestPath(GDBusConnection* connection, const std::string& token) {
  // For example, the unique name ":1.42" and the token "sonavik1_900" give
  // "/org/freedesktop/portal/desktop/request/1_42/sonavik1_900". Knowing this path beforehand is
  // what allows subscribing before the call is sent.
  std::string sender = g_dbus_connection_get_unique_name(connection);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return kRequestPathPrefix + sender + "/" + token;
}

class PortalClient final : public ShortcutsPortal {
 public:
  PortalClient(std::vector<PortalShortcut> shortcuts, Callbacks callbacks)
      : shortcuts_(std::move(shortcuts)), callbacks_(std::move(callbacks)), cancel_(g_cancellable_new()) {}

  // The order matters: cancelling comes first, so calls still pending end with a cancelled error
  // and their callbacks return without using the destroyed client. The idle source and the signal
  // subscriptions hold the same raw pointer and have to be removed as well.
  ~PortalClient() override {
    g_cancellable_cancel(cancel_.get());
    if (idle_) g_source_remove(idle_);
    if (connection_) {
      if (responseId_) g_dbus_connection_signal_unsubscribe(connection_.get(), responseId_);
      if (activatedId_) g_dbus_connection_signal_unsubscribe(connection_.get(), activatedId_);
      if (!sessionHandle_.empty()) {
        // Passes no cancellable, since cancel_ is already cancelled and would stop this call too.
        // Nobody waits for the reply, and the flag keeps the call from starting a portal just to
        // close a session.
        g_dbus_connection_call(connection_.get(), kPortalName, sessionHandle_.c_str(), "org.freedesktop.portal.Session",
                               "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr,
                               nullptr);
      }
    }
  }

  // May fail at once or carry on in OnBus; either way the owner hears of it only after control is
  // back in the main loop.
  void Begin() {
    if (!SessionBusConfigured()) {
      Fail("no session bus");
      return;
    }
    g_bus_get(G_BUS_TYPE_SESSION, cancel_.get(), &PortalClient::OnBus, this);
  }

  bool Bound() const override { return bound_; }

 private:
  void Log(const std::string& text) {
    if (callbacks_.log) callbacks_.log(text);
  }

  // Tells the owner once, from the main loop: Start has returned by then.
  void Fail(const std::string& why) {
    Log("global shortcuts portal unavailable: " + why);
    // Later failures are still logged, but only the first one schedules the callback.
    if (failed_) return;
    failed_ = true;
    idle_ = g_idle_add(&PortalClient::OnFailIdle, this);
  }

  static gboolean OnFailIdle(gpointer self) {
    auto* client = static_cast<PortalClient*>(self);
    // Cleared before the callback, because the source ends with this return and the owner may
    // destroy the client inside the callback; the destructor must not remove the source then. For
    // the same reason the client is not used after the callback.
    client->idle_ = 0;
    if (client->callbacks_.unavailable) client->callbacks_.unavailable();
    return G_SOURCE_REMOVE;
  }

  static void OnBus(GObject*, GAsyncResult* result, gpointer self) {
    GError* raw = nullptr;
    GDBusConnection* connection = g_bus_get_finish(result, &raw);
    ErrorPtr error(raw);
    // Has to come before any use of `self`, which may already be destroyed when the call was
    // cancelled.
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    auto* client = static_cast<PortalClient*>(self);
    if (!connection) {
      client->Fail(std::string("no session bus: ") + (error ? error->message : "unknown error"));
      return;
    }
    // The shared session connection would end the whole program when the bus goes away.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    // Takes over the reference that g_bus_get_finish returned; the smart pointer releases it with
    // the client.
    client->connection_.reset(connection);
    client->AskVersion();
  }

  // Reading a property first finds out whether the interface exists before any session is asked
  // for. The reply is a variant inside a tuple, which OnVersion unpacks.
  void AskVersion() {
    g_dbus_connection_call(connection_.get(), kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancel_.get(), &PortalClient::OnVersion, this);
  }

  // The reply of an asynchronous call; null when it was cancelled (the client may be gone:
  // nothing is touched) or refused (the client then fails, saying `refused` and why).
  static VariantPtr FinishCall(GObject* source, GAsyncResult* result, gpointer self, const char* refused) {
    // The source object is the connection itself, so the call can be finished without reading
    // anything from `self`.
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    ErrorPtr error(raw);
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return nullptr;
    if (!reply) {
      static_cast<PortalClient*>(self)->Fail(std::string(refused) + ": " + (error ? error->message : "unknown error"));
    }
    return reply;
  }

  static void OnVersion(GObject* source, GAsyncResult* result, gpointer self) {
    VariantPtr reply = FinishCall(source, result, self, "no version property");
    if (!reply) return;
    auto* client = static_cast<PortalClient*>(self);
    GVariant* boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    VariantPtr value(boxed);
    // A value of another type is treated as version 0 and so takes the same failure path as a real
    // 0.
    const guint32 version = g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value.get()) : 0;
    if (version == 0) {
      client->Fail("the interface reports no version");
      return;
    }
    client->Log("global shortcuts portal version " + std::to_string(version));
    client->CreateSession();
  }

  // Listens on the request object of the next call and returns its token.
  std::string ExpectResponse(void (PortalClient::*handler)(guint32, GVariant*)) {
    const std::string token = "sonavik" + std::to_string(++tokenCounter_) + "_" + std::to_string(getpid());
    responseHandler_ = handler;
    ListenOn(RequestPath(connection_.get(), token));
    return token;
  }

  void ListenOn(const std::string& path) {
    // Drops the former subscription, so only one request path at a time can reach
    // responseHandler_.
    if (responseId_) g_dbus_connection_signal_unsubscribe(connection_.get(), responseId_);
    requestPath_ = path;
    responseId_ = g_dbus_connection_signal_subscribe(connection_.get(), nullptr, kRequestInterface, "Response",
                                                     path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                     &PortalClient::OnResponse, this, nullptr);
  }

  // An older portal may answer on another request object than the one its token names.
  static void OnRequestHandle(GObject* source, GAsyncResult* result, gpointer self) {
    // This reply only says that the request was accepted and where it will answer; the outcome
    // comes through OnResponse. If the returned path equals the expected one, the existing
    // subscription stays.
    VariantPtr reply = FinishCall(source, result, self, "the call was refused");
    if (!reply) return;
    auto* client = static_cast<PortalClient*>(self);
    const gchar* handle = nullptr;
    g_variant_get(reply.get(), "(&o)", &handle);
    if (handle && client->requestPath_ != handle) client->ListenOn(handle);
  }

  static void OnResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                         gpointer self) {
    // g_variant_get needs a format that matches the value, so a signal of another shape is dropped
    // before it is unpacked.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    auto* client = static_cast<PortalClient*>(self);
    guint32 response = 0;
    GVariant* raw = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &raw);
    VariantPtr results(raw);
    // A request answers once. The subscription is ended and its id zeroed before the handler runs,
    // because OnSessionCreated calls BindShortcuts, which subscribes anew and stores a new id.
    g_dbus_connection_signal_unsubscribe(client->connection_.get(), client->responseId_);
    client->responseId_ = 0;
    // Emptying the slot before the call lets the handler install the next one without it being
    // overwritten afterwards.
    if (auto handler = std::exchange(client->responseHandler_, nullptr)) (client->*handler)(response, results.get());
  }

  void CreateSession() {
    const std::string token = ExpectResponse(&PortalClient::OnSessionCreated);
    const std::string sessionToken = "sonavik_" + std::to_string(getpid());
    // g_variant_new consumes the builder and the call takes the floating result, so neither needs
    // freeing here.
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(sessionToken.c_str()));
    g_dbus_connection_call(connection_.get(), kPortalName, kPortalPath, kShortcutsInterface, "CreateSession",
                           g_variant_new("(a{sv})", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                           kCallTimeoutMs, cancel_.get(), &PortalClient::OnRequestHandle, this);
  }

  void OnSessionCreated(guint32 response, GVariant* results) {
    const gchar* handle = nullptr;
    // Documented as a string; some portals send an object path.
    if (response == 0 && !g_variant_lookup(results, "session_handle", "&s", &handle)) {
      g_variant_lookup(results, "session_handle", "&o", &handle);
    }
    // The handle is later sent as an object path, and GLib requires valid path syntax there, so a
    // malformed string counts as a failed session.
    if (response != 0 || !handle || !g_variant_is_object_path(handle)) {
      Fail("no shortcuts session (response " + std::to_string(response) + ")");
      return;
    }
    sessionHandle_ = handle;
    Log("global shortcuts session " + sessionHandle_);
    // Subscribed before the binding is requested, so a press right after it takes effect is not
    // lost.
    activatedId_ = g_dbus_connection_signal_subscribe(connection_.get(), nullptr, kShortcutsInterface, "Activated",
                                                      kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                      &PortalClient::OnActivated, this, nullptr);
    BindShortcuts();
  }

  void BindShortcuts() {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const PortalShortcut& shortcut : shortcuts_) {
      // Each shortcut needs a fresh builder, because adding the entry to the list consumes the one
      // passed in.
      GVariantBuilder properties;
      g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(shortcut.description.c_str()));
      // Without a proposal the key is left out altogether rather than sent as empty text.
      if (!shortcut.preferredTrigger.empty()) {
        g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                              g_variant_new_string(shortcut.preferredTrigger.c_str()));
      }
      g_variant_builder_add(&list, "(sa{sv})", shortcut.id.c_str(), &properties);
    }
    const std::string token = ExpectResponse(&PortalClient::OnBound);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_dbus_connection_call(connection_.get(), kPortalName, kPortalPath, kShortcutsInterface, "BindShortcuts",
                           g_variant_new("(oa(sa{sv})sa{sv})", sessionHandle_.c_str(), &list, "", &options),
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancel_.get(),
                           &PortalClient::OnRequestHandle, this);
  }

  void OnBound(guint32 response, GVariant* results) {
    // A refusal here is only logged: the session stays open, Bound() stays false and the owner's
    // `unavailable` is not called.
    if (response != 0) {
      Log("the desktop did not bind the shortcuts (response " + std::to_string(response) + ")");
      return;
    }
    bound_ = true;
    GVariant* raw = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    VariantPtr bound(raw);
    // The list of shortcuts is only used for logging, so the binding counts as confirmed without
    // it.
    if (!bound) {
      Log("global shortcuts bound");
      return;
    }
    GVariantIter iter;
    g_variant_iter_init(&iter, bound.get());
    const gchar* id = nullptr;
    GVariant* properties = nullptr;
    // The loop form releases `properties` before each next entry and at the end, so the body must
    // neither release it nor leave the loop early. `id` and `trigger` are borrowed and valid only
    // within one pass.
    while (g_variant_iter_loop(&iter, "(&s@a{sv})", &id, &properties)) {
      const gchar* trigger = nullptr;
      if (!g_variant_lookup(properties, "trigger_description", "&s", &trigger)) trigger = "";
      Log(std::string("global shortcut ") + id + ": " + (*trigger ? trigger : "no key"));
    }
  }

  static void OnActivated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer self) {
    // (o session_handle, s shortcut_id, t timestamp, a{sv} options)
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    auto* client = static_cast<PortalClient*>(self);
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    // The signal is sent from the portal's common object path, not from the session's, so the
    // session handle in its arguments is what tells our presses from others.
    if (client->sessionHandle_ != session) return;
    if (client->callbacks_.activated) client->callbacks_.activated(id);
  }

  // Kept until the session exists, since BindShortcuts runs long after Start has returned.
  std::vector<PortalShortcut> shortcuts_;
  Callbacks callbacks_;
  CancellablePtr cancel_;
  ConnectionPtr connection_;
  std::string sessionHandle_;
  // The path responseId_ currently listens on, compared with the one the portal returns.
  std::string requestPath_;
  // The step that takes the next Response; null when none is awaited.
  void (PortalClient::*responseHandler_)(guint32, GVariant*) = nullptr;
  // For this id and the two below, 0 means that nothing is registered, and the destructor then
  // skips it.
  guint responseId_ = 0;
  guint activatedId_ = 0;
  guint idle_ = 0;
  unsigned tokenCounter_ = 0;
  bool failed_ = false;
  bool bound_ = false;
};

}  // namespace

// Control and Alt with the keysym 0x70 give "CTRL+ALT+p". The modifiers are appended in a fixed
// order whatever the bits' values, and a keysym of 0 gives an empty result even when modifiers are
// set.
std::string PortalTrigger(std::uint32_t modifiers, std::uint32_t keysym) {
  const char* name = keysym ? XKeysymToString(static_cast<KeySym>(keysym)) : nullptr;
  if (!name) return {};
  std::string trigger;
  if (modifiers & GRAB_CONTROL) trigger += "CTRL+";
  if (modifiers & GRAB_ALT) trigger += "ALT+";
  if (modifiers & GRAB_SHIFT) trigger += "SHIFT+";
  if (modifiers & GRAB_WIN) trigger += "LOGO+";
  return trigger + name;
}

// The exchange starts only after construction, and the client stays at one heap address, which the
// callbacks rely on because they keep its raw pointer.
std::unique_ptr<ShortcutsPortal> ShortcutsPortal::Start(std::vector<PortalShortcut> shortcuts, Callbacks callbacks) {
  auto client = std::make_unique<PortalClient>(std::move(shortcuts), std::move(callbacks));
  client->Begin();
  return client;
}

}  // namespace sonavik
