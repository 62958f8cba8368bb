// PulseAudio output: one threaded main loop and context per open device, one playback
// stream per sink. Every pa_* call is made with the main loop locked; waits for the server
// end when the context or the stream fails, so a server that goes away never hangs a caller.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "platform/Log.h"
#include "platform/audio/AudioSink.h"

namespace sonavik::audio {
namespace {

constexpr int kWaitSeconds = 5;  // longest wait for a server that stopped answering

class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// A connected context on its own main loop thread.
class PulseConnection {
 public:
  ~PulseConnection() {
    if (!loop_) return;
    if (context_) {
      {
        LoopLock lock(loop_);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
      }
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  bool Connect() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return false;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Sonavik");
    if (!context_) return false;
    pa_context_set_state_callback(context_, &PulseConnection::OnState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    if (pa_threaded_mainloop_start(loop_) < 0) return false;
    LoopLock lock(loop_);
    WaitUntil([this] { return pa_context_get_state(context_) != PA_CONTEXT_CONNECTING &&
                              pa_context_get_state(context_) != PA_CONTEXT_AUTHORIZING &&
                              pa_context_get_state(context_) != PA_CONTEXT_SETTING_NAME &&
                              pa_context_get_state(context_) != PA_CONTEXT_UNCONNECTED; });
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
  }

  // Caller holds the loop lock. Waits until `done` holds, the context fails or a server that
  // stopped answering has had kWaitSeconds: the caller is the GUI thread.
  template <typename Done>
  bool WaitUntil(Done done) {
    struct Deadline {
      pa_threaded_mainloop* loop;
      bool passed = false;
    } deadline{loop_};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    struct timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, pa_usec_t(kWaitSeconds) * PA_USEC_PER_SEC);
    pa_time_event* timer = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
          auto* d = static_cast<Deadline*>(data);
          d->passed = true;
          pa_threaded_mainloop_signal(d->loop, 0);
        },
        &deadline);
    while (!done() && !deadline.passed && Good()) pa_threaded_mainloop_wait(loop_);
    if (timer) api->time_free(timer);
    return done();
  }

  // Caller holds the loop lock. Waits for an operation, ending early when the context fails.
  void Wait(pa_operation* op) {
    if (!op) return;
    WaitUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    pa_operation_unref(op);
  }

  bool Good() const { return context_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }
  bool Lost() const { return lost_.load(); }
  pa_threaded_mainloop* Loop() const { return loop_; }
  pa_context* Context() const { return context_; }

 private:
  static void OnState(pa_context* context, void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) connection->lost_ = true;
    pa_threaded_mainloop_signal(connection->loop_, 0);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::atomic<bool> lost_{false};
};

class PulseSink final : public AudioSink {
 public:
  PulseSink(PulseConnection& connection, int rate, int channels)
      : connection_(connection), rate_(rate), channels_(channels) {}

  ~PulseSink() override {
    LoopLock lock(connection_.Loop());
    // Replies still on their way (a flush, its timing update, a drain) would call back into
    // this sink after it is gone: they are cancelled first.
    for (pa_operation* op : operations_) {
      if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
      pa_operation_unref(op);
    }
    operations_.clear();
    if (stream_) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
  }

  bool Open(const std::string& device, int bufferMs) {
    pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, std::uint32_t(rate_), std::uint8_t(channels_)};
    if (!pa_sample_spec_valid(&sampleFormat)) return false;
    pa_channel_map map;
    pa_channel_map_init_extend(&map, channels_, PA_CHANNEL_MAP_DEFAULT);
    pa_buffer_attr attr;
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = std::uint32_t(pa_usec_to_bytes(pa_usec_t(bufferMs) * 1000, &sampleFormat));
    attr.prebuf = std::uint32_t(-1);
    // Small requests: the server asks for data often, so the buffer never runs low.
    attr.minreq = std::uint32_t(pa_usec_to_bytes(20 * 1000, &sampleFormat));
    attr.fragsize = std::uint32_t(-1);
    LoopLock lock(connection_.Loop());
    if (!connection_.Good()) return false;
    stream_ = pa_stream_new(connection_.Context(), "Sonavik", &sampleFormat, &map);
    if (!stream_) return false;
    pa_stream_set_state_callback(stream_, &PulseSink::OnState, this);
    auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                   PA_STREAM_VARIABLE_RATE | PA_STREAM_START_CORKED);
    if (pa_stream_connect_playback(stream_, device.empty() ? nullptr : device.c_str(), &attr, flags,
                                   nullptr, nullptr) < 0) {
      return false;
    }
    connection_.WaitUntil([this] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; });
    return pa_stream_get_state(stream_) == PA_STREAM_READY;
  }

  // What the server asks for. (Writing more than it asks makes some servers, the null sink
  // among them, drop audio that arrives behind their read position.)
  std::int64_t WritableFrames() override {
    LoopLock lock(connection_.Loop());
    if (!Usable()) return 0;
    size_t bytes = pa_stream_writable_size(stream_);
    return bytes == size_t(-1) ? 0 : std::int64_t(bytes / FrameBytes());
  }

  bool Write(const float* frames, std::int64_t count) override {
    LoopLock lock(connection_.Loop());
    if (!Usable()) return false;
    if (pa_stream_write(stream_, frames, size_t(count) * FrameBytes(), nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      return false;
    }
    writtenSinceFlush_ += count;
    draining_ = drained_ = false;
    return true;
  }

  // The stream's latency (interpolated between the server's timing updates) in frames; zero
  // once the server reported the stream drained after Trigger.
  std::int64_t QueuedFrames() override {
    LoopLock lock(connection_.Loop());
    return QueuedLocked();
  }

  void SetPaused(bool paused) override {
    LoopLock lock(connection_.Loop());
    if (!Usable()) return;
    if (paused && !paused_) pa_gettimeofday(&pausedAt_);
    paused_ = paused;
    if (pa_operation* op = pa_stream_cork(stream_, paused ? 1 : 0, nullptr, nullptr)) pa_operation_unref(op);
  }

  void Flush() override {
    LoopLock lock(connection_.Loop());
    if (!Usable()) return;
    draining_ = drained_ = false;
    writtenSinceFlush_ = 0;
    pa_operation* op = pa_stream_flush(stream_, &PulseSink::OnFlushed, this);
    if (op) ++flushesPending_;  // until its timing update has come back
    Keep(op);
  }

  // Starts what is buffered and asks the server to tell when all of it has been played.
  void Trigger() override {
    LoopLock lock(connection_.Loop());
    if (!Usable() || draining_) return;
    if (pa_operation* op = pa_stream_trigger(stream_, nullptr, nullptr)) pa_operation_unref(op);
    draining_ = true;
    drained_ = false;
    Keep(pa_stream_drain(stream_, &PulseSink::OnDrained, this));
  }

  void SetRate(int rate) override {
    rate = std::clamp(rate, 1000, int(PA_RATE_MAX));
    LoopLock lock(connection_.Loop());
    if (!Usable() || rate == currentRate_) return;
    if (pa_operation* op = pa_stream_update_sample_rate(stream_, std::uint32_t(rate), nullptr, nullptr)) {
      pa_operation_unref(op);
      currentRate_ = rate;
    }
  }

  bool Failed() override {
    LoopLock lock(connection_.Loop());
    return !Usable();
  }

 private:
  // --- caller holds the loop lock
  // The frames in the stream's server buffer as the server's last timing report gave them,
  // and while it was playing the sink's latency less the time played since that report.
  // (The client library's interpolated latency is not used: its clock stops at a flush and
  // then takes about a second to find the new place, reading it wrong in either direction
  // meanwhile, so a position read after a seek was up to a second early.)
  std::int64_t QueuedLocked() {
    if (!Usable() || drained_) return 0;
    if (flushesPending_ > 0) return writtenSinceFlush_;
    const pa_timing_info* info = pa_stream_get_timing_info(stream_);
    if (!info || info->write_index_corrupt || info->read_index_corrupt) return writtenSinceFlush_;
    double usec = 0.0;
    if (info->playing) {
      usec = double(info->sink_usec);
      struct timeval until = pausedAt_;
      if (!paused_) pa_gettimeofday(&until);
      if (pa_timeval_cmp(&until, &info->timestamp) > 0) usec -= double(pa_timeval_diff(&until, &info->timestamp));
    }
    const std::int64_t buffered = std::max<std::int64_t>(0, info->write_index - info->read_index) /
                                  std::int64_t(FrameBytes());
    const std::int64_t queued = buffered + std::int64_t(usec * currentRate_ / 1e6);
    // A stream that ended reports at least one frame until the server says it drained.
    return std::max<std::int64_t>(draining_ ? 1 : 0, queued);
  }

  bool Usable() const {
    return stream_ && connection_.Good() && pa_stream_get_state(stream_) == PA_STREAM_READY;
  }
  size_t FrameBytes() const { return size_t(channels_) * sizeof(float); }

  static void OnState(pa_stream*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseSink*>(self)->connection_.Loop(), 0);
  }
  // On the main loop thread: the flush is done; the next timing update is reliable again.
  static void OnFlushed(pa_stream* stream, int, void* self) {
    auto* sink = static_cast<PulseSink*>(self);
    pa_operation* op = pa_stream_update_timing_info(stream, &PulseSink::OnTiming, self);
    if (!op) --sink->flushesPending_;
    sink->Keep(op);
  }

  // Caller holds the loop lock. Holds an operation whose callback gets this sink until it has
  // finished, dropping those that already have.
  void Keep(pa_operation* op) {
    if (!op) return;
    std::erase_if(operations_, [](pa_operation* held) {
      if (pa_operation_get_state(held) == PA_OPERATION_RUNNING) return false;
      pa_operation_unref(held);
      return true;
    });
    operations_.push_back(op);
  }
  // The timing of one flush is back. With seeks in quick succession (Home, then Right) an
  // earlier flush's timing can arrive after a later flush began: only when every flush has
  // its timing does the server's latency count again, not a stale one from between them.
  static void OnTiming(pa_stream*, int, void* self) { --static_cast<PulseSink*>(self)->flushesPending_; }
  static void OnDrained(pa_stream*, int success, void* self) {
    auto* sink = static_cast<PulseSink*>(self);
    // A flush cancels the drain (success 0); only a completed one counts.
    if (success && sink->draining_) sink->drained_ = true;
  }

  PulseConnection& connection_;
  int rate_;
  int channels_;
  // --- guarded by the loop lock
  pa_stream* stream_ = nullptr;
  int currentRate_ = rate_;
  int flushesPending_ = 0;
  bool paused_ = true;  // created corked
  struct timeval pausedAt_ {};
  bool draining_ = false;
  bool drained_ = false;
  std::int64_t writtenSinceFlush_ = 0;
  std::vector<pa_operation*> operations_;  // referenced; their callbacks get `this`
};

class PulseOutput final : public AudioOutput {
 public:
  explicit PulseOutput(std::string device) : device_(std::move(device)) {}
  bool Open() { return connection_.Connect(); }

  std::unique_ptr<AudioSink> CreateSink(int rate, int channels, int bufferMs) override {
    auto sink = std::make_unique<PulseSink>(connection_, rate, channels);
    if (!sink->Open(device_, bufferMs)) {
      LogFormat("AUDIO", "Pulse stream could not be opened (%d Hz, %d channels)", rate, channels);
      return nullptr;
    }
    return sink;
  }
  bool Lost() const override { return connection_.Lost(); }

 private:
  std::string device_;
  PulseConnection connection_;
};

struct SinkListing {
  PulseConnection* connection = nullptr;
  std::vector<std::pair<std::uint32_t, OutputDeviceEntry>> sinks;
  std::string defaultName;
};

void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* listing = static_cast<SinkListing*>(data);
  if (eol || !info) {
    pa_threaded_mainloop_signal(listing->connection->Loop(), 0);
    return;
  }
  OutputDeviceEntry entry;
  entry.name = info->description ? info->description : (info->name ? info->name : "");
  entry.id = info->name ? info->name : "";
  // A sink whose active port is unplugged (headphones out) is listed but not enabled.
  entry.enabled = !(info->active_port && info->active_port->available == PA_PORT_AVAILABLE_NO);
  listing->sinks.emplace_back(info->index, std::move(entry));
}

void OnServerInfo(pa_context*, const pa_server_info* info, void* data) {
  auto* listing = static_cast<SinkListing*>(data);
  if (info && info->default_sink_name) listing->defaultName = info->default_sink_name;
  pa_threaded_mainloop_signal(listing->connection->Loop(), 0);
}

}  // namespace

std::vector<OutputDeviceEntry> ListPulseSinks(bool* reachable) {
  PulseConnection connection;
  std::vector<OutputDeviceEntry> result;
  bool ok = connection.Connect();
  if (reachable) *reachable = ok;
  if (!ok) return result;
  SinkListing listing;
  listing.connection = &connection;
  {
    LoopLock lock(connection.Loop());
    connection.Wait(pa_context_get_sink_info_list(connection.Context(), &OnSinkInfo, &listing));
    connection.Wait(pa_context_get_server_info(connection.Context(), &OnServerInfo, &listing));
  }
  std::sort(listing.sinks.begin(), listing.sinks.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [index, entry] : listing.sinks) {
    entry.isDefault = entry.id == listing.defaultName;
    result.push_back(std::move(entry));
  }
  return result;
}

std::unique_ptr<AudioOutput> OpenPulseOutput(const std::string& id) {
  auto output = std::make_unique<PulseOutput>(id);
  if (!output->Open()) return nullptr;
  return output;
}

}  // namespace sonavik::audio
