#include "platform/Mpris.h"

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/Log.h"
#include "platform/SingleInstance.h"

namespace sonavik {

namespace {

constexpr char kBusName[] = "org.mpris.MediaPlayer2.sonavik";
constexpr char kObjectPath[] = "/org/mpris/MediaPlayer2";
constexpr char kRootInterface[] = "org.mpris.MediaPlayer2";
constexpr char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";
constexpr char kNoTrack[] = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
// A position that moved this much more or less than playing explains was a seek.
constexpr std::int64_t kSeekThresholdUs = 1500000;

constexpr char kIntrospection[] = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
    <method name="SetPosition">
      <arg name="TrackId" type="o" direction="in"/>
      <arg name="Position" type="x" direction="in"/>
    </method>
    <method name="OpenUri"><arg name="Uri" type="s" direction="in"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="LoopStatus" type="s" access="readwrite"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Shuffle" type="b" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};

// Text from tags may be in any encoding; D-Bus strings must be UTF-8.
GVariant* Text(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  GVariant* value = g_variant_new_string(valid);
  g_free(valid);
  return value;
}

GVariant* TextList(const std::vector<std::string>& texts) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (const std::string& text : texts) g_variant_builder_add_value(&builder, Text(text));
  return g_variant_builder_end(&builder);
}

std::string TrackPath(const MprisState& state) {
  return !state.trackId.empty() && g_variant_is_object_path(state.trackId.c_str()) ? state.trackId : kNoTrack;
}

GVariant* Metadata(const MprisState& state) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(TrackPath(state).c_str()));
  if (!state.trackId.empty()) {
    if (state.lengthUs > 0) g_variant_builder_add(&builder, "{sv}", "mpris:length", g_variant_new_int64(state.lengthUs));
    if (!state.title.empty()) g_variant_builder_add(&builder, "{sv}", "xesam:title", Text(state.title));
    if (!state.artist.empty()) g_variant_builder_add(&builder, "{sv}", "xesam:artist", TextList({state.artist}));
    if (!state.album.empty()) g_variant_builder_add(&builder, "{sv}", "xesam:album", Text(state.album));
    if (!state.url.empty()) g_variant_builder_add(&builder, "{sv}", "xesam:url", Text(state.url));
  }
  return g_variant_builder_end(&builder);
}

// The value of a Player property that is announced when it changes (not Position).
GVariant* PlayerProperty(const MprisState& state, const std::string& name) {
  if (name == "PlaybackStatus") return g_variant_new_string(state.playbackStatus.c_str());
  if (name == "LoopStatus") return g_variant_new_string(state.loopStatus.c_str());
  if (name == "Rate") return g_variant_new_double(state.rate);
  if (name == "Shuffle") return g_variant_new_boolean(state.shuffle);
  if (name == "Metadata") return Metadata(state);
  if (name == "Volume") return g_variant_new_double(state.volume);
  if (name == "MinimumRate") return g_variant_new_double(state.minimumRate);
  if (name == "MaximumRate") return g_variant_new_double(state.maximumRate);
  if (name == "CanGoNext") return g_variant_new_boolean(state.canGoNext);
  if (name == "CanGoPrevious") return g_variant_new_boolean(state.canGoPrevious);
  if (name == "CanPlay") return g_variant_new_boolean(state.canPlay);
  if (name == "CanPause") return g_variant_new_boolean(state.canPause);
  if (name == "CanSeek") return g_variant_new_boolean(state.canSeek);
  if (name == "CanControl") return g_variant_new_boolean(TRUE);
  return nullptr;
}

bool SessionBusConfigured() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  // Without the variable GIO looks for the user bus in the runtime folder; it would
  // otherwise try to start a bus of its own, which outlives the program.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime && access((std::string(runtime) + "/bus").c_str(), F_OK) == 0;
}

class GdbusMpris final : public MprisService {
 public:
  GdbusMpris(MprisPlayer& player, std::function<void(const std::string&)> onProblem)
      : player_(player), onProblem_(std::move(onProblem)), node_(g_dbus_node_info_new_for_xml(kIntrospection, nullptr)) {
    last_ = player_.State();
    lastPositionUs_ = player_.PositionUs();
    lastTime_ = std::chrono::steady_clock::now();
    Own(kBusName);
  }

  ~GdbusMpris() override {
    if (owner_) g_bus_unown_name(owner_);
    Unregister();
  }

  void Update() override {
    const MprisState state = player_.State();
    const std::int64_t position = player_.PositionUs();
    const auto now = std::chrono::steady_clock::now();
    if (connection_ && registered_) {
      AnnounceChanges(state);
      if (state.trackId == last_.trackId && state.trackId != "") {
        const double elapsedUs = std::chrono::duration<double, std::micro>(now - lastTime_).count();
        const double expected = static_cast<double>(lastPositionUs_) +
                                (last_.playbackStatus == "Playing" ? elapsedUs * last_.rate : 0.0);
        if (std::fabs(static_cast<double>(position) - expected) > kSeekThresholdUs) EmitSeeked(position);
      }
    }
    last_ = state;
    lastPositionUs_ = position;
    lastTime_ = now;
  }

 private:
  void Own(const std::string& name) {
    owner_ = g_bus_own_name(G_BUS_TYPE_SESSION, name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, &OnBusAcquired,
                            nullptr, &OnNameLost, this, nullptr);
  }

  void Problem(const std::string& text) {
    if (!onProblem_) return;
    auto tell = std::move(onProblem_);
    onProblem_ = nullptr;
    tell(text);
  }

  static void OnBusAcquired(GDBusConnection* connection, const gchar*, gpointer self) {
    // The shared session connection would end the whole program when the bus goes away.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    static_cast<GdbusMpris*>(self)->Register(connection);
  }

  static void OnNameLost(GDBusConnection* connection, const gchar* name, gpointer self) {
    auto* service = static_cast<GdbusMpris*>(self);
    if (!connection) {
      service->Problem("no session bus: remote control (MPRIS) is off");
      return;
    }
    // Another copy of the player holds the name: take the per-process one, as MPRIS
    // clients expect of players that run more than once.
    if (!service->instanceName_) {
      service->instanceName_ = true;
      g_bus_unown_name(service->owner_);
      service->owner_ = 0;
      service->Own(std::string(kBusName) + ".instance" + std::to_string(getpid()));
      return;
    }
    service->Problem(std::string("the bus name ") + name + " is taken: remote control (MPRIS) is off");
  }

  void Register(GDBusConnection* connection) {
    if (registered_) return;
    static const GDBusInterfaceVTable vtable = {&OnMethodCall, &OnGetProperty, &OnSetProperty, {}};
    GError* error = nullptr;
    rootId_ = g_dbus_connection_register_object(connection, kObjectPath, node_->interfaces[0], &vtable, this, nullptr,
                                                &error);
    if (rootId_) {
      playerId_ = g_dbus_connection_register_object(connection, kObjectPath, node_->interfaces[1], &vtable, this,
                                                    nullptr, &error);
    }
    if (!rootId_ || !playerId_) {
      Problem(std::string("cannot publish the MPRIS objects: ") + (error ? error->message : "unknown error"));
      if (error) g_error_free(error);
      return;
    }
    connection_ = G_DBUS_CONNECTION(g_object_ref(connection));
    registered_ = true;
  }

  void Unregister() {
    if (connection_) {
      if (rootId_) g_dbus_connection_unregister_object(connection_, rootId_);
      if (playerId_) g_dbus_connection_unregister_object(connection_, playerId_);
      g_object_unref(connection_);
      connection_ = nullptr;
    }
    registered_ = false;
  }

  void AnnounceChanges(const MprisState& state) {
    static const char* const kNames[] = {"PlaybackStatus", "LoopStatus", "Rate",      "Shuffle",
                                         "Metadata",       "Volume",     "MinimumRate", "MaximumRate",
                                         "CanGoNext",      "CanGoPrevious", "CanPlay", "CanPause",
                                         "CanSeek"};
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    bool any = false;
    for (const char* name : kNames) {
      GVariant* before = PlayerProperty(last_, name);
      GVariant* after = PlayerProperty(state, name);
      g_variant_ref_sink(before);
      g_variant_ref_sink(after);
      if (!g_variant_equal(before, after)) {
        g_variant_builder_add(&changed, "{sv}", name, after);
        any = true;
      }
      g_variant_unref(before);
      g_variant_unref(after);
    }
    if (!any) {
      g_variant_builder_clear(&changed);
      return;
    }
    g_dbus_connection_emit_signal(connection_, nullptr, kObjectPath, "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged",
                                  g_variant_new("(sa{sv}as)", kPlayerInterface, &changed, nullptr), nullptr);
  }

  void EmitSeeked(std::int64_t positionUs) {
    g_dbus_connection_emit_signal(connection_, nullptr, kObjectPath, kPlayerInterface, "Seeked",
                                  g_variant_new("(x)", positionUs), nullptr);
  }

  static void OnMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* service = static_cast<GdbusMpris*>(self);
    // Answer first: a command may open a dialog and run its loop for a long time.
    const std::string name = method;
    const bool root = g_strcmp0(interface, kRootInterface) == 0;
    GVariant* arguments = g_variant_ref(parameters);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    service->Run(root, name, arguments);
    g_variant_unref(arguments);
    service->Update();
  }

  void Run(bool root, const std::string& method, GVariant* arguments) {
    if (root) {
      if (method == "Raise") player_.Raise();
      if (method == "Quit") player_.Quit();
      return;
    }
    if (method == "Next") player_.Next();
    else if (method == "Previous") player_.Previous();
    else if (method == "Pause") player_.Pause();
    else if (method == "PlayPause") player_.PlayPause();
    else if (method == "Stop") player_.Stop();
    else if (method == "Play") player_.Play();
    else if (method == "Seek") Seek(arguments);
    else if (method == "SetPosition") SetPosition(arguments);
    else if (method == "OpenUri") {
      const gchar* uri = nullptr;
      g_variant_get(arguments, "(&s)", &uri);
      // An address longer than any a second start may hand over is refused before it reaches
      // the player (its boxes, the log, the playlist).
      if (uri && std::strlen(uri) > kMaxForwardPath) {
        LogFormat("MPRIS", "OpenUri refused: the address is %zu bytes long", std::strlen(uri));
      } else if (uri && *uri) {
        player_.OpenUri(uri);
      }
    }
  }

  void Seek(GVariant* arguments) {
    gint64 offset = 0;
    g_variant_get(arguments, "(x)", &offset);
    const MprisState state = player_.State();
    if (!state.canSeek) return;
    const std::int64_t position = player_.PositionUs();
    const std::int64_t target = offset > 0 && position > INT64_MAX - offset ? INT64_MAX : position + offset;
    if (state.lengthUs > 0 && target > state.lengthUs) {
      player_.Next();  // past the end: as if the track had ended
      return;
    }
    player_.SetPositionUs(target < 0 ? 0 : target);
  }

  void SetPosition(GVariant* arguments) {
    const gchar* track = nullptr;
    gint64 position = 0;
    g_variant_get(arguments, "(&ox)", &track, &position);
    const MprisState state = player_.State();
    if (!state.canSeek || state.trackId.empty() || TrackPath(state) != track) return;
    if (position < 0 || (state.lengthUs > 0 && position > state.lengthUs)) return;
    player_.SetPositionUs(position);
  }

  static GVariant* OnGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                                 const gchar* property, GError** error, gpointer self) {
    auto* service = static_cast<GdbusMpris*>(self);
    const std::string name = property;
    if (g_strcmp0(interface, kRootInterface) == 0) {
      if (name == "CanQuit" || name == "CanRaise") return g_variant_new_boolean(TRUE);
      if (name == "HasTrackList") return g_variant_new_boolean(FALSE);
      if (name == "Identity") return g_variant_new_string("Sonavik");
      if (name == "DesktopEntry") return g_variant_new_string("sonavik");
      if (name == "SupportedUriSchemes") return TextList(MprisUriSchemes());
      if (name == "SupportedMimeTypes") return TextList(MprisMimeTypes());
    } else if (name == "Position") {
      return g_variant_new_int64(service->player_.PositionUs());
    } else if (GVariant* value = PlayerProperty(service->player_.State(), name)) {
      return value;
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
    return nullptr;
  }

  static gboolean OnSetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                GVariant* value, GError**, gpointer self) {
    auto* service = static_cast<GdbusMpris*>(self);
    const std::string name = property;
    if (name == "Volume") {
      const double volume = g_variant_get_double(value);
      if (std::isfinite(volume)) service->player_.SetVolume(volume < 0 ? 0 : volume);
    } else if (name == "Rate") {
      const double rate = g_variant_get_double(value);
      if (std::isfinite(rate) && rate > 0) service->player_.SetRate(rate);
    } else if (name == "Shuffle") {
      service->player_.SetShuffle(g_variant_get_boolean(value));
    } else if (name == "LoopStatus") {
      const std::string status = g_variant_get_string(value, nullptr);
      if (status == "None" || status == "Track" || status == "Playlist") service->player_.SetLoopStatus(status);
    }
    service->Update();
    return TRUE;
  }

  MprisPlayer& player_;
  std::function<void(const std::string&)> onProblem_;
  std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node_;
  guint owner_ = 0;
  bool instanceName_ = false;
  GDBusConnection* connection_ = nullptr;
  guint rootId_ = 0;
  guint playerId_ = 0;
  bool registered_ = false;
  MprisState last_;
  std::int64_t lastPositionUs_ = 0;
  std::chrono::steady_clock::time_point lastTime_;
};

}  // namespace

std::unique_ptr<MprisService> MprisService::Start(MprisPlayer& player,
                                                  std::function<void(const std::string&)> onProblem) {
  if (!SessionBusConfigured()) {
    if (onProblem) onProblem("no session bus: remote control (MPRIS) is off");
    return nullptr;
  }
  return std::make_unique<GdbusMpris>(player, std::move(onProblem));
}

std::vector<std::string> MprisUriSchemes() { return {"file", "http", "https"}; }

std::vector<std::string> MprisMimeTypes() {
  return {"audio/mpeg", "audio/mp4", "audio/aac", "audio/flac", "audio/x-flac", "audio/ogg", "audio/x-vorbis+ogg",
          "audio/opus", "audio/wav", "audio/x-wav", "audio/x-ms-wma", "audio/midi", "audio/x-mpegurl",
          "audio/x-scpls", "video/mp4", "video/x-matroska", "video/webm"};
}

}  // namespace sonavik
