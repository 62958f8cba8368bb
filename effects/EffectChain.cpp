/*
 * Keeps one playing channel's effects in step with the settings: stages are inserted in a fixed
 * order, fade in and out while audio runs, and take parameter changes without being rebuilt.
 * ApplyEffects adopts a channel and fills the empty slots of wanted stages; switching off moves a
 * slot to a retiring list, from which a later call removes it once silent or takes it back if the
 * stage is wanted again. Some stages are built-in FX that get parameter blocks written to them,
 * the others are procedures that read their parameters on the playback thread. The volume stage
 * stands apart from the slots and is driven by two atomics.
 */
#include "effects/EffectChain.h"

// Lock order: none here. The chain's bookkeeping is GUI-thread only; the DSP procedures share
// with it only the objects they capture (atomics and hand-over pointers, see StereoDsp.h and
// ConvolutionStage.h) and the effect-parameter atomics.

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "effects/EffectParams.h"
#include "effects/dsp/ConvolutionStage.h"
#include "effects/dsp/FxBase.h"
#include "effects/dsp/FxFactories.h"
#include "effects/dsp/FxParams.h"
#include "effects/dsp/ImpulseResponse.h"
#include "effects/dsp/StereoDsp.h"
#include "effects/spatial/Spatial3d.h"
#include "engine/AudioEngine.h"
#include "i18n/Translate.h"
#include "platform/GuiDispatch.h"
#include "platform/UiFacade.h"
#include "speech/Speech.h"
#include "storage/Settings.h"

namespace sonavik {

namespace {

constexpr int kVolumePriority = -2000000000;  // after every other stage and the recorder
constexpr float kFadeMs = 20.0f;              // switching an effect on or off while playing

// The stages in their fixed order. Each has its own priority, so an effect switched on later
// still lands in its place; all lie above the recorder's tap and the volume stage.
enum Stage : int {
  kStageReverb,
  kStageEcho,
  kStagePreamp,
  kStageBass,
  kStageMid,
  kStageTreble,
  kStageCompressor,
  kStageWidth,
  kStageCenter,
  kStageConvolution,
  kStage3d,
  kStageCount
};
// Gives reverb 1000, echo 990 and so on down to 3D at 1000 - 10 * 10 = 900; a higher priority runs
// earlier.
int StagePriority(int stage) { return 1000 - 10 * stage; }

// Read by the volume DSP on the playback thread.
std::atomic<float> stageVolume{1.0f};
std::atomic<bool> stageMuted{false};

// ---- GUI thread state ------------------------------------------------------------------------

struct Inserted {
  // 0 marks an empty slot. The code tests this field alone to tell whether a stage is inserted.
  audio::DspHandle handle = 0;
  int fxType = 0;  // 0 for a DSP procedure
  std::shared_ptr<dsp::DspFade> fade;                 // DSP procedures
  std::shared_ptr<dsp::ConvolutionStage> convolution;  // the convolution stage
  float eqCenter = 0.0f;                              // EQ bands: the centre they were made with
};

// A slot on its way out, with the stage it came from so that ReviveStage can find it again.
struct Retiring {
  int stage = 0;
  Inserted slot;
};

// The state of the one channel the chain serves. Channel 0 means none; rate and chans are read
// when ApplyEffects adopts a channel, and the handles in the slots are valid for that channel
// only.
struct ChainState {
  std::uint32_t channel = 0;
  int rate = 0;
  int chans = 0;
  std::array<Inserted, kStageCount> stages;
  std::vector<Retiring> retiring;  // switched off, fading out
  audio::DspHandle volumeDsp = 0;
  // The impulse response as read, and transformed for one rate.
  std::shared_ptr<const dsp::ImpulseResponse> response;
  // Reused while the channel rate stays the same. It must be dropped whenever the response
  // changes, because KernelForRate compares only the rate.
  std::shared_ptr<const dsp::ConvolutionKernel> kernel;
  std::string triedPath;  // the settings' response path already tried at insertion
  std::string responseError;
};

ChainState& Chain() {
  static ChainState state;
  return state;
}

// Must run before the first ChannelSetFx, which can only create FX types that are already
// registered; the once flag makes repeated calls harmless.
void EnsureFxRegistered() {
  static std::once_flag once;
  std::call_once(once, [] { dsp::RegisterEffectFxTypes(); });
}

float P(int id) { return GetEffectParam(id); }

// Decides between a fade and an immediate switch. A channel paused in mid-track counts through its
// position, and one just started counts through its active state even while the position is still
// 0.
bool ChannelHasPlayed(std::uint32_t channel) {
  return audio::ChannelGetPosition(channel) > 0 || audio::ChannelIsActive(channel) == audio::ActiveState::Playing;
}

// ---- parameter blocks from the effect parameters --------------------------------------------

dsp::FreeverbParams FreeverbFromParams() {
  dsp::FreeverbParams p;
  // The mix is a percentage shared between dry and wet, with wet scaled by 3: P(4) = 30 gives dry
  // 0.7 and wet 0.9.
  p.dryMix = 1.0f - P(4) / 100.0f;
  p.wetMix = P(4) / 100.0f * 3.0f;
  p.roomSize = P(5) / 100.0f;
  p.damp = P(6) / 100.0f;
  p.width = 1.0f;
  p.mode = 0;
  p.channel = -1;
  return p;
}

dsp::Dx8ReverbParams Dx8FromParams() {
  dsp::Dx8ReverbParams p;
  p.inGain = 0.0f;
  p.reverbMix = P(9);
  p.reverbTime = P(7);
  p.highFreqRtRatio = P(8);
  return p;
}

dsp::I3dl2ReverbParams I3dl2FromParams() {
  dsp::I3dl2ReverbParams p;
  // Parameters 10 to 13 are the adjustable ones here; the other fields are fixed values.
  p.room = static_cast<int>(P(10));
  p.roomHf = 0;
  p.roomRolloffFactor = 0.0f;
  p.decayTime = P(11);
  p.decayHfRatio = 0.83f;
  p.reflections = -2602;
  p.reflectionsDelay = 0.007f;
  p.reverb = 200;
  p.reverbDelay = 0.011f;
  p.diffusion = P(12);
  p.density = P(13);
  p.hfReference = 5000.0f;
  return p;
}

dsp::EchoParams EchoFromParams() {
  dsp::EchoParams p;
  // Dry and wet add up to 1: P(16) = 40 gives 0.6 and 0.4.
  p.dryMix = 1.0f - P(16) / 100.0f;
  p.wetMix = P(16) / 100.0f;
  p.feedback = P(15) / 100.0f;
  // Milliseconds to seconds: 250 becomes 0.25.
  p.delay = P(14) / 1000.0f;
  p.stereo = true;
  p.channel = -1;
  return p;
}

dsp::VolumeFxParams PreampFromParams() {
  dsp::VolumeFxParams p;
  p.channel = -1;
  // The parameter is in decibels, so 0 gives a gain of 1 and leaves the level alone.
  p.volume = dsp::DbToGain(P(17));
  return p;
}

// The centre comes from the slot and not from the settings, so writing a new gain never moves a
// running band. A changed centre frequency takes effect when the band is next inserted.
dsp::PeakEqParams BandFromParams(int id, float center) {
  dsp::PeakEqParams p;
  p.band = 0;
  p.bandwidth = 2.5f;
  p.q = 0.0f;
  p.center = center;
  p.gain = P(id);
  p.channel = -1;
  return p;
}

dsp::Compressor2Params CompressorFromParams() {
  dsp::Compressor2Params p;
  p.gain = P(25);
  p.threshold = P(21);
  p.ratio = P(22);
  p.attack = P(23);
  p.release = P(24);
  p.channel = -1;
  return p;
}

int ReverbType(int algorithm) {
  switch (algorithm) {
    case 1: return audio::kFxFreeverb;
    case 2: return audio::kFxDx8Reverb;
    case 3: return audio::kFxI3dl2Reverb;
    default: return 0;
  }
}

// Writes the current parameters of `stage` into its FX with the given switch fields.
bool WriteFxParams(int stage, const Inserted& slot, bool active, float fadeMs) {
  // Takes the block by value and generically, because each FX type has its own struct and they
  // share only the names of the switch fields. Every write therefore sends the complete block, not
  // just the changed value.
  auto write = [&](auto params) {
    params.active = active;
    params.fadeMs = fadeMs;
    return audio::FxSetParameters(slot.handle, &params);
  };
  switch (stage) {
    case kStageReverb:
      // Chosen by the type the slot was made with, not by the current setting: a Freeverb that is
      // fading out after a change of algorithm must still get a Freeverb block.
      if (slot.fxType == audio::kFxFreeverb) return write(FreeverbFromParams());
      if (slot.fxType == audio::kFxDx8Reverb) return write(Dx8FromParams());
      return write(I3dl2FromParams());
    case kStageEcho: return write(EchoFromParams());
    case kStagePreamp: return write(PreampFromParams());
    case kStageBass: return write(BandFromParams(18, slot.eqCenter));
    case kStageMid: return write(BandFromParams(19, slot.eqCenter));
    case kStageTreble: return write(BandFromParams(20, slot.eqCenter));
    case kStageCompressor: return write(CompressorFromParams());
    // The stages run by procedures have no parameter block; they read their values for each block
    // of samples.
    default: return false;
  }
}

// True once a switched-off slot is silent (or gone), so removing it cannot click.
bool FadedOut(const Inserted& slot) {
  if (slot.fade) return slot.fade->FadedOut();
  if (slot.convolution) return slot.convolution->fade().FadedOut();
  // Every FX parameter block ends with the same switch fields; read them through the type.
  bool faded = true;
  // A failed read leaves faded at true, so a slot whose FX no longer exists is dropped from the
  // retiring list and does not wait there forever.
  auto read = [&](auto params) {
    if (audio::FxGetParameters(slot.handle, &params)) faded = params.fadedOut;
  };
  switch (slot.fxType) {
    case audio::kFxFreeverb: read(dsp::FreeverbParams{}); break;
    case audio::kFxDx8Reverb: read(dsp::Dx8ReverbParams{}); break;
    case audio::kFxI3dl2Reverb: read(dsp::I3dl2ReverbParams{}); break;
    case audio::kFxEcho: read(dsp::EchoParams{}); break;
    case audio::kFxVolume: read(dsp::VolumeFxParams{}); break;
    case audio::kFxPeakEq: read(dsp::PeakEqParams{}); break;
    case audio::kFxCompressor2: read(dsp::Compressor2Params{}); break;
    default: break;
  }
  return faded;
}

// Leaves the slot itself as it is; the caller has to clear or erase it, or its handle would refer
// to a removed stage.
void RemoveSlot(std::uint32_t channel, const Inserted& slot) {
  if (slot.handle == 0) return;
  if (slot.fxType != 0) audio::ChannelRemoveFx(channel, slot.handle);
  else audio::ChannelRemoveDsp(channel, slot.handle);
}

// Removes the switched-off slots that have faded out (all of them with `force`).
void ReapRetiring(bool force) {
  ChainState& chain = Chain();
  auto& list = chain.retiring;
  for (auto it = list.begin(); it != list.end();) {
    if (force || FadedOut(it->slot)) {
      RemoveSlot(chain.channel, it->slot);
      it = list.erase(it);
    } else {
      ++it;
    }
  }
  if (auto& conv = chain.stages[kStageConvolution].convolution) conv->CollectRetired();
}

// Switches a stage off: it fades out and is removed by a later ReapRetiring (or at once when
// nothing has played yet).
void RetireStage(int stage) {
  ChainState& chain = Chain();
  // Copied before the slot is cleared. The stage counts as free from here on, so ApplyEffects can
  // put a new effect in it while the old one still fades.
  Inserted slot = chain.stages[stage];
  chain.stages[stage] = Inserted{};
  if (slot.handle == 0) return;
  const float fadeMs = ChannelHasPlayed(chain.channel) ? kFadeMs : 0.0f;
  if (fadeMs == 0.0f) {
    RemoveSlot(chain.channel, slot);
    return;
  }
  if (slot.fade) slot.fade->SetActive(false, fadeMs);
  else if (slot.convolution) slot.convolution->fade().SetActive(false, fadeMs);
  else WriteFxParams(stage, slot, false, fadeMs);
  // The copy shares the fade object with the procedure on the playback thread, which is how
  // FadedOut later sees that the fade has ended.
  chain.retiring.push_back({stage, slot});
}

// Takes back a stage that is still fading out (switched on again quickly). True when found.
bool ReviveStage(int stage, int fxType, float fadeMs) {
  ChainState& chain = Chain();
  for (auto it = chain.retiring.begin(); it != chain.retiring.end(); ++it) {
    if (it->stage != stage || it->slot.fxType != fxType) continue;
    // Copied first, because erasing the entry invalidates the iterator.
    Inserted slot = it->slot;
    chain.retiring.erase(it);
    if (slot.fade) slot.fade->SetActive(true, fadeMs);
    else if (slot.convolution) slot.convolution->fade().SetActive(true, fadeMs);
    else WriteFxParams(stage, slot, true, fadeMs);
    chain.stages[stage] = slot;
    return true;
  }
  return false;
}

// ---- the DSP procedures ----------------------------------------------------------------------

void VolumeDsp(audio::DspHandle, audio::Handle, float* samples, int frames, int channels) {
  const bool muted = stageMuted.load(std::memory_order_relaxed);
  const float volume = stageVolume.load(std::memory_order_relaxed);
  if (!muted && volume == 1.0f) return;
  const float gain = muted ? 0.0f : volume * volume;
  const long count = static_cast<long>(frames) * channels;
  for (long i = 0; i < count; ++i) samples[i] *= gain;
}

Inserted InsertFx(int stage, int type, float fadeMs) {
  ChainState& chain = Chain();
  Inserted slot;
  slot.fxType = type;
  // The three bands are consecutive in Stage, so the difference from kStageBass indexes the
  // centres: treble is 5 - 3 = 2. The centre must be set before WriteFxParams, which reads it from
  // the slot.
  if (stage >= kStageBass && stage <= kStageTreble) {
    const AppSettings& s = Settings();
    const double centers[3] = {s.eqBassFreq, s.eqMidFreq, s.eqTrebleFreq};
    slot.eqCenter = static_cast<float>(centers[stage - kStageBass]);
  }
  slot.handle = audio::ChannelSetFx(chain.channel, type, StagePriority(stage));
  if (slot.handle == 0) return {};  // refused: the next ApplyEffects tries again
  WriteFxParams(stage, slot, true, fadeMs);
  return slot;
}

Inserted InsertStereoDsp(int stage, float fadeMs) {
  ChainState& chain = Chain();
  Inserted slot;
  auto fade = std::make_shared<dsp::DspFade>(chain.rate, true, fadeMs);
  audio::DspProc proc;
  if (stage == kStageWidth) {
    auto width = std::make_shared<dsp::StereoWidth>(chain.rate);
    // The closure owns its objects through shared pointers, so they live as long as the procedure
    // does, even after the GUI thread has dropped the slot. Anything but stereo passes through
    // unchanged.
    proc = [fade, width](audio::DspHandle, audio::Handle, float* samples, int frames, int channels) {
      if (channels != 2) return;
      dsp::DenormalGuard guard;
      const float w = GetEffectParam(26) / 100.0f;
      fade->Process(samples, frames, [&](float* s, int n) { width->Process(s, n, w); });
    };
  } else {
    auto cancel = std::make_shared<dsp::CenterCancel>(chain.rate);
    if (!cancel->Valid()) return {};
    proc = [fade, cancel](audio::DspHandle, audio::Handle, float* samples, int frames, int channels) {
      if (channels != 2) return;
      dsp::DenormalGuard guard;
      // Read anew for each block, which is why UpdateRunningEffect has nothing to do for
      // parameters 26 to 30.
      const float a = GetEffectParam(27) / 100.0f;
      fade->Process(samples, frames, [&](float* s, int n) { cancel->Process(s, n, a); });
    };
  }
  slot.handle = audio::ChannelSetDsp(chain.channel, std::move(proc), StagePriority(stage));
  if (slot.handle == 0) return {};
  slot.fade = fade;
  return slot;
}

// The kernel for the channel's rate, built from the loaded response when needed.
std::shared_ptr<const dsp::ConvolutionKernel> KernelForRate(int rate) {
  ChainState& chain = Chain();
  if (!chain.response) return nullptr;
  if (chain.kernel && chain.kernel->sampleRate() == rate) return chain.kernel;
  const dsp::ImpulseResponse& r = *chain.response;
  std::vector<float> left = dsp::ResampleResponse(r.left, r.sampleRate, rate);
  // A mono response uses the left channel for both sides.
  std::vector<float> right = r.stereo ? dsp::ResampleResponse(r.right, r.sampleRate, rate) : left;
  auto kernel = dsp::ConvolutionKernel::Build(left, right, rate);
  // Cached only on success, so a failed build is tried again next time.
  if (kernel) chain.kernel = kernel;
  return kernel;
}

std::unique_ptr<dsp::Convolver> ConvolverForRate(int rate) {
  auto kernel = KernelForRate(rate);
  if (!kernel) return nullptr;
  auto convolver = std::make_unique<dsp::Convolver>(kernel);
  if (!convolver->Valid()) return nullptr;
  return convolver;
}

Inserted InsertConvolution(float fadeMs) {
  ChainState& chain = Chain();
  const std::string& configured = Settings().convolutionIR;
  if (!chain.response && !configured.empty() && configured != chain.triedPath) {
    // Noted before loading, so a file that cannot be read is not read again at every insertion.
    // The slot is still empty at this point, so the load only stores the response, and
    // ConvolverForRate below transforms it.
    chain.triedPath = configured;
    LoadImpulseResponse(configured);
  }
  Inserted slot;
  // The convolver may be null when there is no usable response. The stage is inserted all the
  // same, and a response loaded later is handed to it by LoadImpulseResponse.
  auto stage = std::make_shared<dsp::ConvolutionStage>(chain.rate, ConvolverForRate(chain.rate), true, fadeMs);
  slot.handle = audio::ChannelSetDsp(
      chain.channel,
      [stage](audio::DspHandle, audio::Handle, float* samples, int frames, int channels) {
        dsp::DenormalGuard guard;
        stage->Process(samples, frames, channels, GetEffectParam(28) / 100.0f, dsp::DbToGain(GetEffectParam(29)));
      },
      StagePriority(kStageConvolution));
  if (slot.handle == 0) return {};
  slot.convolution = stage;
  return slot;
}

// The 3D stage failed while playing: take it out, switch 3D off and say why. GUI thread.
void On3dFailure(std::uint32_t channel, audio::DspHandle handle) {
  ChainState& chain = Chain();
  // The task runs some time after the failure, when another track or a new 3D stage may be in
  // place. Only the very procedure that failed is removed.
  if (chain.channel == channel && chain.stages[kStage3d].handle == handle) {
    audio::ChannelRemoveDsp(channel, handle);
    chain.stages[kStage3d] = Inserted{};
  }
  Settings().dspEnabled[kGroup3d] = false;
  const std::string error = Last3dError();
  Speak(error.empty() ? std::string(Tr("3D Audio Error")) : error);
}

Inserted Insert3d(float fadeMs) {
  ChainState& chain = Chain();
  if (!Init3dEngine(chain.rate)) {
    const std::string error = Last3dError();
    // Switched off so that the next ApplyEffects does not try again and show the same message for
    // every track.
    Settings().dspEnabled[kGroup3d] = false;
    ShowMessage(error, Tr("3D Audio Error"), MessageIcon::Error);
    return {};
  }
  Inserted slot;
  auto fade = std::make_shared<dsp::DspFade>(chain.rate, true, fadeMs);
  // Held through a pointer because an atomic cannot be copied into a closure.
  auto failed = std::make_shared<std::atomic<bool>>(false);
  // A copy for the closure, which must not touch the chain state from the playback thread.
  const std::uint32_t channel = chain.channel;
  slot.handle = audio::ChannelSetDsp(
      channel,
      [fade, failed, channel](audio::DspHandle self, audio::Handle, float* samples, int frames, int channels) {
        if (channels != 2 || failed->load(std::memory_order_relaxed)) return;
        dsp::DenormalGuard guard;
        const float blend = GetEffectParam(30) / 100.0f;
        fade->Process(samples, frames, [&](float* s, int n) {
          if (failed->load(std::memory_order_relaxed) || Process3dBlock(s, n, blend)) return;
          // Rare: one post, then the stage stays silent until the GUI thread removes it.
          failed->store(true);
          PostGuiTask([channel, self] { On3dFailure(channel, self); });
        });
      },
      StagePriority(kStage3d));
  if (slot.handle == 0) return {};
  slot.fade = fade;
  return slot;
}

// Reverb has no switch of its own: any algorithm other than 0 means on. The preamp and the three
// bands follow the one EQ switch.
bool StageWanted(int stage) {
  const AppSettings& s = Settings();
  switch (stage) {
    case kStageReverb: return s.reverbAlgorithm != 0;
    case kStageEcho: return s.dspEnabled[kGroupEcho];
    case kStagePreamp:
    case kStageBass:
    case kStageMid:
    case kStageTreble: return s.dspEnabled[kGroupEq];
    case kStageCompressor: return s.dspEnabled[kGroupCompressor];
    case kStageWidth: return s.dspEnabled[kGroupStereoWidth];
    case kStageCenter: return s.dspEnabled[kGroupCenterCancel];
    case kStageConvolution: return s.dspEnabled[kGroupConvolution];
    case kStage3d: return s.dspEnabled[kGroup3d];
    default: return false;
  }
}

// 0 stands for the stages run by procedures, matching the fxType in their slots, so ReviveStage
// can compare both kinds in the same way.
int StageFxType(int stage) {
  switch (stage) {
    case kStageReverb: return ReverbType(Settings().reverbAlgorithm);
    case kStageEcho: return audio::kFxEcho;
    case kStagePreamp: return audio::kFxVolume;
    case kStageBass:
    case kStageMid:
    case kStageTreble: return audio::kFxPeakEq;
    case kStageCompressor: return audio::kFxCompressor2;
    default: return 0;
  }
}

// The stages of one switch group.
std::vector<int> GroupStages(int group) {
  switch (group) {
    case kGroupReverb: return {kStageReverb};
    case kGroupEcho: return {kStageEcho};
    case kGroupEq: return {kStagePreamp, kStageBass, kStageMid, kStageTreble};
    case kGroupCompressor: return {kStageCompressor};
    case kGroupStereoWidth: return {kStageWidth};
    case kGroupCenterCancel: return {kStageCenter};
    case kGroupConvolution: return {kStageConvolution};
    case kGroup3d: return {kStage3d};
    default: return {};
  }
}

}  // namespace

// ---- volume stage ----------------------------------------------------------------------------

void SetVolumeStage(float volume, bool muted) {
  // The playback thread picks the values up at its next block, without a lock. With the
  // legacyVolume setting, the new gain reaches the channel when ApplyEffects runs.
  stageVolume.store(volume);
  stageMuted.store(muted);
}

float VolumeStageGain() {
  const float volume = stageVolume.load();
  return stageMuted.load() ? 0.0f : volume * volume;
}

// ---- the chain -------------------------------------------------------------------------------

void ApplyEffects(std::uint32_t channel) {
  if (channel == 0) return;
  EnsureFxRegistered();
  ChainState& chain = Chain();
  if (chain.channel != channel) {
    chain.channel = channel;
    // The old slots are forgotten, not removed, since their handles mean nothing on the new
    // channel. RemoveAllEffects is the call that takes them off a channel.
    chain.stages = {};
    chain.retiring.clear();
    chain.volumeDsp = 0;
    audio::ChannelInfo info;
    if (!audio::ChannelGetInfo(channel, &info)) {
      // Forgets the channel, so the next call with it starts from the beginning and does not run
      // with a stale rate.
      chain.channel = 0;
      return;
    }
    chain.rate = info.freq;
    chain.chans = info.chans;
  }
  ReapRetiring(false);
  // Before playback starts there is nothing to fade from, so the effects are at full strength from
  // the first sample.
  const float fadeMs = ChannelHasPlayed(channel) ? kFadeMs : 0.0f;
  for (int stage = 0; stage < kStageCount; ++stage) {
    if (chain.stages[stage].handle != 0 || !StageWanted(stage)) continue;
    const int fxType = StageFxType(stage);
    if (ReviveStage(stage, fxType, fadeMs)) continue;
    switch (stage) {
      case kStageWidth:
      case kStageCenter: chain.stages[stage] = InsertStereoDsp(stage, fadeMs); break;
      case kStageConvolution: chain.stages[stage] = InsertConvolution(fadeMs); break;
      case kStage3d: chain.stages[stage] = Insert3d(fadeMs); break;
      default: chain.stages[stage] = InsertFx(stage, fxType, fadeMs); break;
    }
  }
  if (Settings().legacyVolume) {
    audio::ChannelSetAttribute(channel, audio::kAttribVol, VolumeStageGain());
    return;
  }
  if (chain.volumeDsp == 0) chain.volumeDsp = audio::ChannelSetDsp(channel, VolumeDsp, kVolumePriority);
}

void RemoveAllEffects(std::uint32_t channel) {
  ChainState& chain = Chain();
  if (channel == 0 || channel != chain.channel) return;
  // Has to come while chain.channel is still set, because ReapRetiring removes the slots from that
  // channel. No fade is waited for.
  ReapRetiring(true);
  for (Inserted& slot : chain.stages) {
    RemoveSlot(channel, slot);
    slot = Inserted{};
  }
  if (chain.volumeDsp != 0) audio::ChannelRemoveDsp(channel, chain.volumeDsp);
  chain.volumeDsp = 0;
  chain.channel = 0;
}

void SetDspEffectEnabled(int group, bool on) {
  if (group == kGroupReverb) {
    // Switching on keeps an algorithm already chosen and otherwise takes 1, Freeverb.
    SetReverbAlgorithm(on ? (Settings().reverbAlgorithm == 0 ? 1 : Settings().reverbAlgorithm) : 0);
    return;
  }
  if (group <= 0 || group >= kDspEffectCount) return;
  const bool was = Settings().dspEnabled[group];
  Settings().dspEnabled[group] = on;
  ChainState& chain = Chain();
  if (chain.channel == 0) return;
  // The setting is stored even without a channel; ApplyEffects acts on it when one is adopted.
  // Switching on what is already on changes nothing.
  if (on && !was) {
    ApplyEffects(chain.channel);
  } else if (!on) {
    ReapRetiring(false);
    for (int stage : GroupStages(group)) RetireStage(stage);
  }
}

bool IsDspEffectEnabled(int group) {
  if (group == kGroupReverb) return Settings().reverbAlgorithm != 0;
  return group > 0 && group < kDspEffectCount && Settings().dspEnabled[group];
}

// Changing from 1 to 2 during playback retires the Freeverb, which fades out while ApplyEffects
// fades the DX8 reverb in. Setting the same algorithm again revives the retiring slot if it is
// still fading. Values outside 0 to 3 are clamped.
void SetReverbAlgorithm(int algorithm) {
  ChainState& chain = Chain();
  if (chain.channel != 0) {
    ReapRetiring(false);
    RetireStage(kStageReverb);
  }
  Settings().reverbAlgorithm = std::clamp(algorithm, 0, 3);
  if (Settings().reverbAlgorithm != 0 && chain.channel != 0) ApplyEffects(chain.channel);
}

int ReverbAlgorithm() { return Settings().reverbAlgorithm; }

void ToggleDspEffect(int group) {
  if (group == kGroupReverb) {
    static const char* const kNames[] = {"Off", "Freeverb", "DX8 Reverb", "I3DL2 Reverb"};
    // Steps through the four states and wraps: 3 becomes 0, which is off.
    const int next = (Settings().reverbAlgorithm + 1) % 4;
    SetReverbAlgorithm(next);
    Speak(std::string("Reverb: ") + kNames[next]);
    return;
  }
  static const char* const kNames[] = {"", "Echo", "EQ", "Compressor", "Stereo Width", "Center Cancel", "Convolution",
                                       "3D Audio"};
  if (group <= 0 || group >= kDspEffectCount) return;
  const bool next = !Settings().dspEnabled[group];
  SetDspEffectEnabled(group, next);
  Speak(std::string(kNames[group]) + (next ? " enabled" : " disabled"));
}

void UpdateRunningEffect(int id) {
  // Parameters 33 and 34 are on/off values split at 0.5. They go straight to the 3D engine and are
  // passed on even when no channel is set.
  if (id == 33) {
    Set3dMode(GetEffectParam(33) >= 0.5f ? 1 : 0);
    return;
  }
  if (id == 34) {
    Set3dRearSpeaker(GetEffectParam(34) >= 0.5f);
    return;
  }
  ChainState& chain = Chain();
  if (chain.channel == 0 || id < 4 || id > 25) return;
  int stage = -1;
  const int algorithm = Settings().reverbAlgorithm;
  // Each algorithm owns a range of ids: 4 to 6, 7 to 9 and 10 to 13. An id of an algorithm not in
  // use yields -1, and its value is read when that reverb is inserted.
  if (id <= 6) stage = algorithm == 1 ? kStageReverb : -1;
  else if (id <= 9) stage = algorithm == 2 ? kStageReverb : -1;
  else if (id <= 13) stage = algorithm == 3 ? kStageReverb : -1;
  else if (id <= 16) stage = kStageEcho;
  else if (id == 17) stage = kStagePreamp;
  else if (id <= 20) stage = kStageBass + (id - 18);
  else stage = kStageCompressor;
  if (stage < 0) return;
  const Inserted& slot = chain.stages[stage];
  if (slot.handle == 0) return;
  if (stage == kStageReverb && slot.fxType != ReverbType(algorithm)) return;
  WriteFxParams(stage, slot, true, kFadeMs);
}

// Returns false with responseError set and the previous response, kernel and convolver still in
// use. An inserted stage gets the new convolver at once; otherwise only the response is stored and
// transformed at the next insertion.
bool LoadImpulseResponse(const std::string& path) {
  ChainState& chain = Chain();
  auto response = std::make_shared<dsp::ImpulseResponse>();
  dsp::ImpulseResponseError error;
  if (!dsp::ReadImpulseResponse(path, response.get(), &error)) {
    switch (error) {
      case dsp::ImpulseResponseError::TooLarge:
        chain.responseError = Tr("The impulse response file is too large (more than 100 MB of audio).");
        break;
      case dsp::ImpulseResponseError::Empty: chain.responseError = Tr("The impulse response file holds no audio."); break;
      default: chain.responseError = Tr("The impulse response file cannot be read."); break;
    }
    return false;
  }
  // Transform it for the playing channel before anything changes, so a failure keeps the old one.
  auto& stage = chain.stages[kStageConvolution].convolution;
  std::shared_ptr<const dsp::ConvolutionKernel> kernel;
  if (chain.channel != 0 && stage) {
    std::vector<float> left = dsp::ResampleResponse(response->left, response->sampleRate, chain.rate);
    std::vector<float> right = response->stereo ? dsp::ResampleResponse(response->right, response->sampleRate, chain.rate) : left;
    kernel = dsp::ConvolutionKernel::Build(left, right, chain.rate);
    auto convolver = kernel ? std::make_unique<dsp::Convolver>(kernel) : nullptr;
    if (!convolver || !convolver->Valid()) {
      chain.responseError = Tr("The impulse response file cannot be read.");
      return false;
    }
    // Offered only after the convolver proved valid, and before the new response is stored, so the
    // sound and the stored response change together.
    stage->Offer(std::move(convolver));
  }
  chain.response = std::move(response);
  // Null when no stage is inserted. That also discards the kernel of the previous response, which
  // KernelForRate would otherwise return for a matching rate.
  chain.kernel = kernel;
  chain.responseError.clear();
  return true;
}

std::string ImpulseResponseError() { return Chain().responseError; }

bool LoadImpulseResponseAndSpeak(const std::string& path) {
  if (LoadImpulseResponse(path)) return true;
  Speak(ImpulseResponseError());
  return false;
}

}  // namespace sonavik
