// The output side of the engine: the device, the playback thread that keeps the sinks of
// playing streams filled, and the transport operations.
//
// Lock order: Channel::procLock, then engineMutex. The playback thread copies the list of
// playing channels under engineMutex and then works on each under its procLock alone.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "engine/AudioEngine.h"
#include "engine/EngineInternal.h"
#include "platform/Log.h"
#include "platform/Realtime.h"

namespace sonavik::audio {

void FreeAllChannels();  // AudioEngine.cpp

namespace {

// Guards the state below. It is held only briefly: listing, opening and closing devices, joining
// the thread and servicing channels all happen without it.
std::mutex engineMutex;
std::condition_variable wakeup;
// --- guarded by engineMutex
std::unique_ptr<AudioOutput> output;
int currentDevice = 0;
bool initialized = false;
bool wakeRequested = false;
bool quitRequested = false;
std::vector<std::shared_ptr<Channel>> playing;
std::thread playbackThread;

// Playback thread only.
std::vector<std::shared_ptr<Channel>> snapshot;

// The set frequency rounded to the nearest whole rate, 44099.6 giving 44100; zero or below means
// the channel's own rate.
int SinkRate(const Channel& channel) {
  float freq = channel.freq.load();
  return freq > 0.0f ? int(freq + 0.5f) : channel.rate;
}

// Playback thread: keeps one channel's sink filled; returns true while it keeps playing.
// *ending: its source has ended and the sink is playing out the rest.
bool ServiceChannel(Channel& channel, bool deviceLost, bool* ending) {
  // Held for the whole pass, so a pause, stop or restart falls before or after it and the state
  // written below cannot undo one.
  std::lock_guard lock(channel.procLock);
  *ending = false;
  int state = channel.state.load();
  if (state != int(ActiveState::Playing) && state != int(ActiveState::Stalled)) return false;
  if (!channel.sink || deviceLost || channel.sink->Failed()) {
    // A lost device stops the channel without firing the end sync, so it is not taken for the end
    // of the item.
    channel.state = int(ActiveState::Stopped);
    return false;
  }
  if (!channel.sourceEnded) {
    // The room is read once and counted down block by block. The loop ends when it is used up, the
    // source ends or the source stalls; a stalled channel stays in the list and is tried again on
    // the next pass.
    std::int64_t writable = channel.sink->WritableFrames();
    while (writable > 0) {
      int want = int(std::min<std::int64_t>(writable, kBlockFrames));
      bool ended = false;
      int got = ProduceFrames(channel, channel.scratch.data(), want, &ended);
      if (got > 0) WriteSinkLocked(channel, channel.scratch.data(), got);
      writable -= got;
      if (ended) {
        // Nothing more is written from here on; later passes skip the block above and only wait
        // for the sink's queue to run out.
        channel.sourceEnded = true;
        channel.sink->Trigger();
        break;
      }
      if (channel.stalled) break;
    }
    channel.state = int(channel.stalled ? ActiveState::Stalled : ActiveState::Playing);
  }
  // The channel counts as stopped only when the last queued frame is gone, not when the source
  // runs out. endFired keeps the sync to one per run until ChannelPlay clears it.
  if (channel.sourceEnded && channel.sink->QueuedFrames() <= 0) {
    channel.state = int(ActiveState::Stopped);
    if (!channel.endFired) {
      channel.endFired = true;
      FireSyncs(channel, kSyncEnd);
    }
    return false;
  }
  *ending = channel.sourceEnded;
  return true;
}

void PlaybackLoop() {
  // clear() keeps this capacity, so copying up to 64 channels on each pass allocates nothing.
  snapshot.reserve(64);
  std::unique_lock lock(engineMutex);
  while (!quitRequested) {
    snapshot.assign(playing.begin(), playing.end());
    bool lost = output && output->Lost();
    // ServiceChannel takes procLock, and ChannelPlay takes engineMutex while holding procLock.
    // Keeping engineMutex here would reverse that order and could deadlock.
    lock.unlock();
    bool anyDone = false;
    bool anyEnding = false;
    for (auto& channel : snapshot) {
      bool ending = false;
      if (!ServiceChannel(*channel, lost, &ending)) anyDone = true;
      anyEnding = anyEnding || ending;
    }
    lock.lock();
    if (anyDone) {
      // The state is read again because a channel may have been started since its service call.
      // ChannelPlay sets Playing before it calls AddPlaying, so the channel is either kept here or
      // added again afterwards.
      std::erase_if(playing, [](const std::shared_ptr<Channel>& channel) {
        int state = channel->state.load();
        return state != int(ActiveState::Playing) && state != int(ActiveState::Stalled);
      });
    }
    snapshot.clear();  // the last reference of a freed channel is dropped under the lock, cheaply
    if (quitRequested) break;
    // Near the end of a stream, look more often so the end sync follows the last sample closely.
    int period = anyEnding ? std::min(UpdatePeriodConfig(), 20) : UpdatePeriodConfig();
    // The flags are tested before sleeping, so a wake-up sent while the lock was released for
    // servicing is not lost.
    auto woken = [] { return wakeRequested || quitRequested; };
    if (playing.empty()) {
      wakeup.wait(lock, woken);  // idle: no periodic wake-ups
    } else {
      wakeup.wait_for(lock, std::chrono::milliseconds(period), woken);
    }
    wakeRequested = false;
  }
}

// Adds the channel once, since a second entry would have it serviced twice a pass. The thread is
// woken even when the channel was already listed, so that a sink flushed by a restart is refilled
// at once.
bool AddPlaying(const std::shared_ptr<Channel>& channel) {
  std::lock_guard lock(engineMutex);
  if (std::find(playing.begin(), playing.end(), channel) == playing.end()) playing.push_back(channel);
  wakeRequested = true;
  wakeup.notify_one();
  return true;
}

}  // namespace

// Cuts the playback thread's wait short. It takes engineMutex, so a caller may hold a procLock but
// not engineMutex.
void WakePlayback() {
  std::lock_guard lock(engineMutex);
  wakeRequested = true;
  wakeup.notify_one();
}

// Drops only the list's reference. A pass under way may still hold the channel in its snapshot and
// keep it alive until that pass ends.
void ForgetPlaying(Handle handle) {
  std::lock_guard lock(engineMutex);
  std::erase_if(playing, [handle](const std::shared_ptr<Channel>& channel) { return channel->handle == handle; });
}

std::int64_t QueuedFramesLocked(Channel& channel) {
  if (!channel.sink) return 0;
  // With 3000 frames written since the flush, a sink reporting 5000 counts as 3000, and a negative
  // report counts as 0.
  std::int64_t queued = channel.sink->QueuedFrames();
  // The sink counts frames at its playback rate; they are the same frames of the channel.
  return std::clamp<std::int64_t>(queued, 0, channel.sinkFramesSinceFlush);
}

void WriteSinkLocked(Channel& channel, const float* frames, int count) {
  // Only accepted frames are counted, since the total is the upper limit in QueuedFramesLocked.
  // The sink must exist; it is not checked here.
  if (channel.sink->Write(frames, count)) channel.sinkFramesSinceFlush += count;
}

void FlushSinkLocked(Channel& channel) {
  if (!channel.sink) return;
  channel.sink->Flush();
  channel.sinkFramesSinceFlush = 0;
}

void ApplyFreqLocked(Channel& channel) {
  // Without a sink there is nothing to do: ChannelPlay applies the same rate when it creates one.
  if (channel.sink) channel.sink->SetRate(SinkRate(channel));
}

// The caller holds procLock. The source is not rewound and the channel stays in the playing list,
// which ChannelStop then clears through ForgetPlaying.
void StopPlayingLocked(Channel& channel) {
  if (channel.sink) {
    channel.sink->SetPaused(true);
    FlushSinkLocked(channel);
  }
  channel.state = int(ActiveState::Stopped);
}

// ---- devices --------------------------------------------------------------------------------

bool GetDeviceInfo(int device, DeviceInfo* info) {
  if (!info || device < 0) return Fail(kErrorDevice, false);
  int current;
  bool isInit;
  {
    std::lock_guard lock(engineMutex);
    current = currentDevice;
    isInit = initialized;
  }
  if (device == 0) {
    info->name = "No sound";
    info->driver.clear();
    info->enabled = true;
    info->isDefault = false;
    info->isInitialized = isInit && current == 0;
    return Fail(kOk, true);
  }
  bool reachable = false;
  // The list is fetched anew on each call and a number is a place in it, so numbers can shift when
  // devices come or go. A number past the end gives the device error, which is how callers
  // counting up from 1 know to stop.
  auto sinks = ListPulseSinks(&reachable);
  if (device > int(sinks.size())) return Fail(kErrorDevice, false);
  const OutputDeviceEntry& entry = sinks[size_t(device - 1)];
  info->name = entry.name;
  info->driver = entry.id;
  info->enabled = entry.enabled;
  info->isDefault = entry.isDefault;
  info->isInitialized = isInit && current == device;
  return Fail(kOk, true);
}

bool Init(int device, int freq) {
  (void)freq;  // streams keep their own rates; the server mixes
  {
    std::lock_guard lock(engineMutex);
    if (initialized) return Fail(kErrorAlready, false);
  }
  if (device < -1) return Fail(kErrorDevice, false);
  std::unique_ptr<AudioOutput> opened;
  int number = device;
  if (device == 0) {
    opened = OpenNullOutput();
  } else {
    bool reachable = false;
    auto sinks = ListPulseSinks(&reachable);
    // An unreachable server is a driver error; a reachable one without a matching sink is a device
    // error.
    if (!reachable) return Fail(kErrorDriver, false);
    std::string id;
    if (device == -1) {
      auto it = std::find_if(sinks.begin(), sinks.end(), [](const auto& entry) { return entry.isDefault; });
      if (it == sinks.end()) {
        if (sinks.empty()) return Fail(kErrorDevice, false);
        it = sinks.begin();
      }
      // The default is resolved to its real number, so CurrentDevice never gives -1: an entry at
      // index 2 becomes device 3. If no sink is marked as default, the first one is taken.
      number = int(it - sinks.begin()) + 1;
      id = it->id;
    } else {
      if (device > int(sinks.size())) return Fail(kErrorDevice, false);
      id = sinks[size_t(device - 1)].id;
    }
    opened = OpenPulseOutput(id);
    if (!opened) return Fail(kErrorDriver, false);
  }
  std::lock_guard lock(engineMutex);
  output = std::move(opened);
  currentDevice = number;
  initialized = true;
  // Free leaves this flag set; unless it is cleared before the thread starts, the new loop would
  // end at once.
  quitRequested = false;
  playbackThread = std::thread(PlaybackLoop);
  LogFormat("AUDIO", "Output device %d opened", number);
  return Fail(kOk, true);
}

bool Free() {
  std::thread thread;
  {
    std::lock_guard lock(engineMutex);
    if (!initialized) return Fail(kErrorInit, false);
    quitRequested = true;
    wakeup.notify_one();
    // Moved out so that the join happens without engineMutex, which PlaybackLoop needs in order to
    // see the flag and leave. For the same reason Free must not be called on the playback thread.
    thread = std::move(playbackThread);
  }
  if (thread.joinable()) thread.join();
  // Runs after the join, when no pass can be using a channel, and before the output that created
  // their sinks is closed.
  FreeAllChannels();
  std::unique_ptr<AudioOutput> closing;
  {
    std::lock_guard lock(engineMutex);
    playing.clear();
    closing = std::move(output);
    initialized = false;
    currentDevice = 0;
  }
  closing.reset();
  return Fail(kOk, true);
}

int CurrentDevice() {
  std::lock_guard lock(engineMutex);
  return currentDevice;
}

bool IsInitialized() {
  std::lock_guard lock(engineMutex);
  return initialized;
}

bool DeviceLost() {
  std::lock_guard lock(engineMutex);
  return output && output->Lost();
}

// ---- transport ----------------------------------------------------------------------------------

bool ChannelPlay(Handle handle, bool restart) {
  auto channel = FindChannel(handle);
  if (!channel) return Fail(kErrorHandle, false);
  if (channel->decodeOnly) return Fail(kErrorNotPlayable, false);
  std::unique_lock lock(channel->procLock);
  // The sink is made on the first play and kept for later ones. Taking engineMutex under procLock
  // follows the lock order.
  if (!channel->sink) {
    std::lock_guard engineLock(engineMutex);
    if (!initialized || !output) return Fail(kErrorInit, false);
    if (output->Lost()) return Fail(kErrorStart, false);
    float seconds = channel->bufferSeconds.load();
    // A channel buffer of 0.5 s gives 500 ms and one of 0.01 s is raised to 20; zero or below
    // takes the configured length.
    int bufferMs = seconds > 0.0f ? int(seconds * 1000.0f) : BufferMsConfig();
    channel->sink = output->CreateSink(channel->rate, channel->chans, std::max(bufferMs, 20));
    if (!channel->sink) return Fail(kErrorStart, false);
    channel->sinkFramesSinceFlush = 0;
    channel->sink->SetRate(SinkRate(*channel));
  }
  if (channel->sink->Failed()) return Fail(kErrorStart, false);
  int state = channel->state.load();
  // A channel that played to its end starts over even without restart. One stopped midway goes on
  // from where its source stands.
  bool ended = channel->sourceEnded && state == int(ActiveState::Stopped);
  if (restart || ended) {
    // A User channel is not rewound; only its queue and end flags are cleared.
    if (channel->kind != ChannelKind::User) SeekChannelLocked(*channel, 0);
    FlushSinkLocked(*channel);
    channel->sourceEnded = false;
    channel->endFired = false;
  }
  if (state == int(ActiveState::Playing) && !restart) return Fail(kOk, true);
  channel->state = int(ActiveState::Playing);
  channel->sink->SetPaused(false);
  lock.unlock();
  AddPlaying(channel);
  return Fail(kOk, true);
}

bool ChannelPause(Handle handle) {
  auto channel = FindChannel(handle);
  if (!channel) return Fail(kErrorHandle, false);
  if (channel->decodeOnly) return Fail(kErrorNotPlayable, false);
  std::lock_guard lock(channel->procLock);
  int state = channel->state.load();
  if (state != int(ActiveState::Playing) && state != int(ActiveState::Stalled)) return Fail(kErrorAlready, false);
  // The queue is kept, not flushed, so playing on continues with the frames already written. The
  // playback thread drops the channel from its list on its next pass.
  if (channel->sink) channel->sink->SetPaused(true);
  channel->state = int(ActiveState::Paused);
  return Fail(kOk, true);
}

bool ChannelStop(Handle handle) {
  auto channel = FindChannel(handle);
  if (!channel) return Fail(kErrorHandle, false);
  if (channel->decodeOnly) return Fail(kErrorNotPlayable, false);
  {
    std::lock_guard lock(channel->procLock);
    StopPlayingLocked(*channel);
  }
  ForgetPlaying(handle);
  return Fail(kOk, true);
}

ActiveState ChannelIsActive(Handle handle) {
  auto channel = FindChannel(handle);
  if (!channel) return Fail(kErrorHandle, ActiveState::Stopped);
  return Fail(kOk, ActiveState(channel->state.load()));
}

// ---- real-time scheduling ------------------------------------------------------------------------

namespace {

constexpr int kRealtimePriority = 5;  // low among real-time threads: the sound server's stay above

}  // namespace

bool RequestRealtimeScheduling() {
  sched_param param{};
  param.sched_priority = kRealtimePriority;
  // Raises the calling thread only. The direct request usually needs a privilege, so RealtimeKit
  // is asked next; if that fails too, the thread carries on at normal priority.
  if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0) return true;
  const bool granted = RequestRealtimeKitScheduling(kRealtimePriority);
  LogFormat("AUDIO", granted ? "Computing thread raised by RealtimeKit" : "Computing thread at normal priority");
  return granted;
}

}  // namespace sonavik::audio
