/*
 * Turns calls of any length from the playback thread into 128-frame blocks for the renderer, and
 * feeds the results back through a queue. Init3dEngine builds the bank, renderer and queues
 * without holding processMutex, then swaps renderer and queues in under it; Process3dBlock uses
 * them only when it can take that lock at once. Mode and rear speaker are atomics, sampled with
 * the effect parameters before each block, so changing them needs no new set-up. A non-finite
 * block clears initialised, and audio then passes dry until Init3dEngine succeeds again.
 */
#include "effects/spatial/Spatial3d.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "effects/EffectParams.h"
#include "effects/spatial/HrtfBank.h"
#include "effects/spatial/SpatialRenderer.h"

// Lock order: setupMutex, then processMutex. The playback thread only ever try-locks
// processMutex; the set-up side holds it just long enough to swap in what it built.

namespace sonavik {
namespace {

constexpr int kAccumulatorFrames = 2 * kSpatialBlock;
constexpr int kQueueFrames = 16384;
// With at most 128 frames left queued from before, a full chunk raises the fill to at most 4096 +
// 128 = 4224, well under 16384.
constexpr int kChunkFrames = 4096;  // a longer call is taken in pieces, so the queue never fills
constexpr std::size_t kErrorSize = 256;

// Where processing had got to, named in the failure text.
enum Stage { kStageEntry = 100, kStageBlock = 110, kStageSurround = 150, kStageBinaural = 160, kStageDone = 200 };

struct Engine {
  std::mutex setupMutex;
  std::string hrtfFile;  // --- guarded by setupMutex; empty: kDefaultHrtfFile
  std::unique_ptr<HrtfBank> bank;  // --- guarded by setupMutex (read by the renderer under processMutex)

  std::mutex processMutex;
  // --- guarded by processMutex
  std::unique_ptr<SpatialRenderer> renderer;
  bool initialised = false;
  int rate = 0;
  int stage = 0;
  float accumulator[2][kAccumulatorFrames] = {};
  int accumulatorFill = 0;
  std::vector<float> queue[2];  // kQueueFrames each, planar
  int queueFill = 0;
  // A fixed array, so the playback thread can write a failure text without allocating.
  char error[kErrorSize] = {};

  std::atomic<int> mode{0};
  std::atomic<bool> rearSpeaker{true};
};

Engine& TheEngine() {
  static Engine engine;
  return engine;
}

// processMutex held.
void SetError(Engine& engine, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(engine.error, kErrorSize, format, args);
  va_end(args);
}

// processMutex held: empty accumulator, 128 frames of silence queued, fresh signal history.
void ResetStream(Engine& engine) {
  engine.accumulatorFill = 0;
  for (auto& channel : engine.queue) std::fill(channel.begin(), channel.end(), 0.0f);
  // This head start lets a call shorter than a block be answered in full before the first block
  // has been rendered.
  engine.queueFill = kSpatialBlock;
  if (engine.renderer) engine.renderer->Reset();
}

SpatialSetup CurrentSetup(const Engine& engine) {
  SpatialSetup setup;
  setup.mode = engine.mode.load(std::memory_order_relaxed);
  setup.rearSpeaker = engine.rearSpeaker.load(std::memory_order_relaxed);
  setup.width = GetEffectParam(31);
  setup.rotation = GetEffectParam(32);
  for (int i = 0; i < 3; ++i) setup.listener[i] = GetEffectParam(35 + i);
  return setup;
}

// processMutex held. Renders whole blocks from the accumulator and `frames` new frames into
// the queue, keeps the remainder, then mixes the queue's head into the buffer. False when a
// block came out non-finite; the buffer is then left as it was.
bool ProcessChunk(Engine& engine, float* samples, int frames, float blend) {
  int used = 0;
  float block[2][kSpatialBlock];
  // Between chunks accumulatorFill + queueFill is 128. Take two calls of 100 frames after a reset:
  // the first renders nothing, keeps 100 and hands out 100 of the silence, leaving 28 queued. The
  // second renders one block from those 100 and 28 new frames, keeps 72, and takes 100 of the 156
  // queued, leaving 56; 56 + 72 is 128 again.
  while (engine.accumulatorFill + (frames - used) >= kSpatialBlock && engine.queueFill + kSpatialBlock <= kQueueFrames) {
    engine.stage = kStageBlock;
    int fromAccumulator = std::min(engine.accumulatorFill, kSpatialBlock);
    for (int c = 0; c < 2; ++c) {
      std::memcpy(block[c], engine.accumulator[c], sizeof(float) * fromAccumulator);
      std::memmove(engine.accumulator[c], engine.accumulator[c] + fromAccumulator,
                   sizeof(float) * (engine.accumulatorFill - fromAccumulator));
    }
    engine.accumulatorFill -= fromAccumulator;
    for (int i = fromAccumulator; i < kSpatialBlock; ++i, ++used) {
      block[0][i] = samples[2 * used];
      block[1][i] = samples[2 * used + 1];
    }
    SpatialSetup setup = CurrentSetup(engine);
    engine.stage = setup.mode == 0 ? kStageBinaural : kStageSurround;
    // A failure returns before queueFill grows and before this chunk's samples are written; the
    // caller then resets the stream.
    if (!engine.renderer->Render(block[0], block[1], setup, engine.queue[0].data() + engine.queueFill,
                                 engine.queue[1].data() + engine.queueFill))
      return false;
    engine.queueFill += kSpatialBlock;
  }
  int keep = std::min(frames - used, kAccumulatorFrames - engine.accumulatorFill);
  for (int i = 0; i < keep; ++i, ++used) {
    engine.accumulator[0][engine.accumulatorFill + i] = samples[2 * used];
    engine.accumulator[1][engine.accumulatorFill + i] = samples[2 * used + 1];
  }
  engine.accumulatorFill += keep;

  // By the sum kept above, the queue holds at least `frames` here, so the whole chunk is replaced.
  int ready = std::min(frames, engine.queueFill);
  const float* wetLeft = engine.queue[0].data();
  const float* wetRight = engine.queue[1].data();
  if (blend >= 1.0f) {
    for (int i = 0; i < ready; ++i) {
      samples[2 * i] = wetLeft[i];
      samples[2 * i + 1] = wetRight[i];
    }
  } else {
    // The dry part is the current input, undelayed, while the wet part comes from the queue 128
    // frames behind.
    const float dry = 1.0f - blend;
    for (int i = 0; i < ready; ++i) {
      samples[2 * i] = blend * wetLeft[i] + dry * samples[2 * i];
      samples[2 * i + 1] = blend * wetRight[i] + dry * samples[2 * i + 1];
    }
  }
  for (auto& channel : engine.queue)
    std::memmove(channel.data(), channel.data() + ready, sizeof(float) * (engine.queueFill - ready));
  engine.queueFill -= ready;
  return true;
}

// Denormals flushed to zero while rendering: a fading signal must not slow the block down.
class FlushDenormals {
 public:
#if defined(__SSE__)
  // In the SSE control register 0x8000 flushes denormal results to zero and 0x0040 reads denormal
  // inputs as zero; the destructor puts the thread's former setting back.
  FlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040); }
  ~FlushDenormals() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
#endif
};

}  // namespace

// setupMutex is held throughout, so set-ups run one after another, while processMutex is taken
// only for short steps and audio goes on during the build. New objects are built into locals
// first, so nothing in use is replaced until the swap near the end.
bool Init3dEngine(int sampleRate) {
  Engine& engine = TheEngine();
  std::lock_guard setup(engine.setupMutex);
  {
    std::lock_guard lock(engine.processMutex);
    engine.error[0] = '\0';
    // A failed block also clears initialised, so a call at the same rate then rebuilds the
    // renderer, though it can reuse the bank.
    if (engine.initialised && engine.rate == sampleRate) return true;
  }

  const SofaLibrary* library = LoadSofaLibrary();
  if (!library) {
    std::lock_guard lock(engine.processMutex);
    SetError(engine,
             "Failed to load %s from the lib folder or the system. Install libmysofa1 or place it in the lib "
             "subfolder next to Sonavik.",
             kSofaLibraryName);
    return false;
  }

  std::unique_ptr<HrtfBank> newBank;
  if (!engine.bank || engine.bank->Rate() != sampleRate) {
    HrtfBank::BuildError failure;
    // The conditional yields a temporary string whichever side is taken; binding it to a const
    // reference keeps it alive through the build.
    const std::string& file = engine.hrtfFile.empty() ? std::string(kDefaultHrtfFile) : engine.hrtfFile;
    try {
      newBank = HrtfBank::Build(*library, file, sampleRate, failure);
    } catch (const std::bad_alloc&) {
      failure.code = 10002;
    }
    if (!newBank) {
      std::lock_guard lock(engine.processMutex);
      if (!failure.detail.empty())
        SetError(engine, "HRTF creation failed (error %d): %s", failure.code, failure.detail.c_str());
      else
        SetError(engine, "HRTF creation failed (error %d, sample rate %d Hz). The audio format may be unsupported.",
                 failure.code, sampleRate);
      return false;
    }
  }
  const HrtfBank& bank = newBank ? *newBank : *engine.bank;

  std::unique_ptr<SpatialRenderer> renderer;
  std::vector<float> queue[2];
  try {
    renderer = std::make_unique<SpatialRenderer>(bank);
    for (auto& channel : queue) channel.assign(kQueueFrames, 0.0f);
  } catch (const std::bad_alloc&) {
  }
  if (!renderer || !renderer->Valid()) {
    std::lock_guard lock(engine.processMutex);
    if (engine.mode.load() == 1)
      SetError(engine, "%s mode: binaural effect (%s) creation failed (error %d).", "5.1 Surround", "FL", 10002);
    else
      SetError(engine, "Binaural effect (L) creation failed (error %d).", 10002);
    return false;
  }

  // Swap in; what is replaced is freed here, after the playback thread has let go of it.
  std::unique_ptr<SpatialRenderer> oldRenderer;
  {
    std::lock_guard lock(engine.processMutex);
    oldRenderer = std::move(engine.renderer);
    engine.renderer = std::move(renderer);
    for (int c = 0; c < 2; ++c) engine.queue[c].swap(queue[c]);
    ResetStream(engine);
    engine.rate = sampleRate;
    engine.initialised = true;
  }
  // The old renderer goes before the bank is replaced, because it was built on that bank. Moving
  // the unique_ptr leaves the new bank's address unchanged for the new renderer.
  oldRenderer.reset();
  if (newBank) engine.bank = std::move(newBank);
  return true;
}

void Set3dMode(int mode) { TheEngine().mode.store(mode == 1 ? 1 : 0); }

void Set3dRearSpeaker(bool on) { TheEngine().rearSpeaker.store(on); }

bool Process3dBlock(float* samples, int frames, float blend) {
  // Written as a negation so that a NaN blend is also turned away.
  if (!samples || frames <= 0 || !(blend > 0.0f)) return true;
  Engine& engine = TheEngine();
  std::unique_lock lock(engine.processMutex, std::try_to_lock);
  if (!lock.owns_lock() || !engine.initialised) return true;  // busy or off: the block passes dry
  FlushDenormals flush;
  engine.stage = kStageEntry;
  blend = std::min(blend, 1.0f);
  for (int done = 0; done < frames; done += kChunkFrames) {
    int count = std::min(kChunkFrames, frames - done);
    if (!ProcessChunk(engine, samples + 2 * done, count, blend)) {
      // The stage tells where rendering stopped: 160 for a binaural block, 150 for a surround one.
      SetError(engine, "3D Audio failed at step %d: the rendered sound was not a number. 3D audio is off.",
               engine.stage);
      engine.initialised = false;
      ResetStream(engine);
      return false;
    }
  }
  engine.stage = kStageDone;
  return true;
}

std::string Last3dError() {
  Engine& engine = TheEngine();
  std::lock_guard lock(engine.processMutex);
  return engine.error;
}

void Reset3dEngineForTest(const std::string& libraryFile, const std::string& hrtfFile) {
  Engine& engine = TheEngine();
  std::lock_guard setup(engine.setupMutex);
  ResetSofaLibraryForTest(libraryFile);
  engine.hrtfFile = hrtfFile;
  std::unique_ptr<SpatialRenderer> oldRenderer;
  {
    std::lock_guard lock(engine.processMutex);
    oldRenderer = std::move(engine.renderer);
    engine.initialised = false;
    engine.rate = 0;
    engine.error[0] = '\0';
  }
  // Renderer before bank, as in Init3dEngine; with the bank gone, the next set-up has to build it
  // again from the HRTF file.
  oldRenderer.reset();
  engine.bank.reset();
  engine.mode.store(0);
  engine.rearSpeaker.store(true);
}

}  // namespace sonavik
