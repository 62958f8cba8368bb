/*
 * Raises the calling thread through synchronous D-Bus calls to RealtimeKit. It first reads the
 * service's limits, lowers the process's RLIMIT_RTTIME to match, and only then asks for real time.
 * If a step on that path fails, it falls back to asking for a better nice level.
 */
#include "platform/Realtime.h"

#include <gio/gio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace sonavik {

namespace {

struct VariantFree {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using Variant = std::unique_ptr<GVariant, VariantFree>;
struct ObjectFree {
  void operator()(void* object) const { g_object_unref(object); }
};

// A call to RealtimeKit on the system bus; null when it fails.
Variant CallRealtimeKit(GDBusConnection* bus, const char* interface, const char* method, GVariant* arguments,
                        const GVariantType* replyType) {
  // The error is only freed, not reported: callers learn of a failure from the null reply. A null
  // replyType accepts a reply of any type.
  GError* error = nullptr;
  Variant reply(g_dbus_connection_call_sync(bus, "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                                            interface, method, arguments, replyType, G_DBUS_CALL_FLAGS_NONE, 2000,
                                            nullptr, &error));
  if (error) g_error_free(error);
  return reply;
}

// One of RealtimeKit's properties; null when it cannot be read.
Variant RealtimeKitProperty(GDBusConnection* bus, const char* name) {
  Variant reply = CallRealtimeKit(bus, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", "org.freedesktop.RealtimeKit1", name), G_VARIANT_TYPE("(v)"));
  if (!reply) return nullptr;
  // The "v" format hands out a new reference to the inner value, so it outlives the reply and
  // needs its own owner.
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  return Variant(value);
}

}  // namespace

bool RequestRealtimeKitScheduling(int priority) {
  GError* error = nullptr;
  std::unique_ptr<GDBusConnection, ObjectFree> bus(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error));
  if (error) g_error_free(error);
  if (!bus) return false;
  // This is the kernel's id of the calling thread, so the function must run on the thread to be
  // raised. The 64-bit type matches the "t" in the argument formats below.
  const auto thread = static_cast<guint64>(gettid());
  Variant maxPriority = RealtimeKitProperty(bus.get(), "MaxRealtimePriority");
  Variant maxTime = RealtimeKitProperty(bus.get(), "RTTimeUSecMax");
  if (maxPriority && maxTime && g_variant_is_of_type(maxPriority.get(), G_VARIANT_TYPE_INT32) &&
      g_variant_is_of_type(maxTime.get(), G_VARIANT_TYPE_INT64)) {
    // RealtimeKit grants real time only to a process that limits its real-time threads' CPU
    // time between blocking calls to what it allows.
    const auto allowed = static_cast<rlim_t>(std::max<std::int64_t>(0, g_variant_get_int64(maxTime.get())));
    rlimit limit{};
    if (allowed > 0 && getrlimit(RLIMIT_RTTIME, &limit) == 0) {
      // The hard limit is only ever lowered, as an unprivileged process may not raise it again.
      // With 200000 allowed, an unlimited hard limit becomes 200000 and one of 100000 stays. The
      // new limits remain even if the request below is refused.
      if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > allowed) limit.rlim_max = allowed;
      limit.rlim_cur = limit.rlim_max;
      if (setrlimit(RLIMIT_RTTIME, &limit) == 0) {
        // With a service maximum of 20, a priority of 50 becomes 20 and 0 becomes 1. The inner max
        // keeps the upper bound from falling below the lower one, which std::clamp requires.
        const auto asked =
            static_cast<guint32>(std::clamp(priority, 1, std::max(1, g_variant_get_int32(maxPriority.get()))));
        if (CallRealtimeKit(bus.get(), "org.freedesktop.RealtimeKit1", "MakeThreadRealtime",
                            g_variant_new("(tu)", thread, asked), nullptr)) {
          return true;
        }
      }
    }
  }
  Variant minNice = RealtimeKitProperty(bus.get(), "MinNiceLevel");
  if (!minNice || !g_variant_is_of_type(minNice.get(), G_VARIANT_TYPE_INT32)) return false;
  return CallRealtimeKit(bus.get(), "org.freedesktop.RealtimeKit1", "MakeThreadHighPriority",
                         g_variant_new("(ti)", thread, g_variant_get_int32(minNice.get())), nullptr) != nullptr;
}

}  // namespace sonavik
