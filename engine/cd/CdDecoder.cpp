// The decoder of one audio CD track: libcdio-paranoia reads its sectors (checking and
// re-reading what a worn disc or a drive's jitter spoils), and they become float frames.
// It runs on the channel's decode-ahead thread: a sector may take a drive's retries to come.
#include "engine/cd/CdDecoder.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "engine/TagBlocks.h"
#include "engine/cd/CdDrive.h"
#include "platform/Log.h"

namespace sonavik::audio {
namespace {

constexpr int kReadRetries = 20;  // tries of a sector before paranoia skips it
constexpr int kChannels = 2;
constexpr float kScale = 1.0f / 32768.0f;

void IgnoreProgress(long, paranoia_cb_mode_t) {}

class CdDecoder final : public Decoder {
 public:
  CdDecoder(CdDrive drive, std::unique_ptr<cdrom_paranoia_t, ParanoiaCloser> paranoia, const CdTrack& track,
            std::string tags)
      : drive_(std::move(drive)),
        paranoia_(std::move(paranoia)),
        firstSector_(track.firstSector),
        sectors_(track.sectors),
        tags_(std::move(tags)) {
    Seek(0);
  }

  int Read(float* out, int frames) override {
    int done = 0;
    while (done < frames) {
      if (offset_ == kCdFramesPerSector && !ReadSector()) break;
      const int n = std::min(frames - done, kCdFramesPerSector - offset_);
      const std::int16_t* from = sector_.data() + size_t(offset_) * kChannels;
      float* to = out + size_t(done) * kChannels;
      for (int i = 0; i < n * kChannels; ++i) to[i] = float(from[i]) * kScale;
      offset_ += n;
      done += n;
    }
    return done;
  }

  bool Seek(std::int64_t frame) override {
    if (frame < 0 || frame > LengthFrames()) return false;
    nextSector_ = frame / kCdFramesPerSector;
    skip_ = int(frame % kCdFramesPerSector);
    offset_ = kCdFramesPerSector;  // nothing of the sector held is used
    cdio_paranoia_seek(paranoia_.get(), static_cast<std::int32_t>(firstSector_ + nextSector_), SEEK_SET);
    return true;
  }

  std::int64_t LengthFrames() const override { return sectors_ * kCdFramesPerSector; }
  int Rate() const override { return kCdSampleRate; }
  int Channels() const override { return kChannels; }
  int OriginalBits() const override { return 16; }
  std::string CodecName() const override { return "cdda"; }
  float BitrateKbps() const override { return kCdSampleRate * 16.0f * kChannels / 1000.0f; }
  std::string Tags(TagType type) const override { return type == TagType::MediaFoundation ? tags_ : std::string(); }

 private:
  // The next sector of the track into sector_; false at the end of the track.
  bool ReadSector() {
    if (nextSector_ >= sectors_) return false;
    const std::int16_t* data = cdio_paranoia_read_limited(paranoia_.get(), IgnoreProgress, kReadRetries);
    if (!data) {
      LogFormat("CD", "sector %lld could not be read", static_cast<long long>(firstSector_ + nextSector_));
      return false;
    }
    std::copy(data, data + sector_.size(), sector_.begin());
    ++nextSector_;
    offset_ = skip_;
    skip_ = 0;
    return true;
  }

  CdDrive drive_;
  std::unique_ptr<cdrom_paranoia_t, ParanoiaCloser> paranoia_;  // reads through drive_
  const std::int64_t firstSector_;
  const std::int64_t sectors_;
  const std::string tags_;
  std::array<std::int16_t, size_t(kCdFramesPerSector) * kChannels> sector_{};
  std::int64_t nextSector_ = 0;  // of the track
  int offset_ = kCdFramesPerSector;  // next frame of sector_ to hand out
  int skip_ = 0;  // frames of the next sector before the seek's target
};

std::string TrackTags(const AudioCd& disc, const CdTrack& track) {
  TagListBuilder tags;
  if (!track.title.empty()) tags.Add("TITLE", track.title);
  const std::string& performer = track.performer.empty() ? disc.performer : track.performer;
  if (!performer.empty()) tags.Add("ARTIST", performer);
  if (!disc.title.empty()) tags.Add("ALBUM", disc.title);
  tags.Add("TRACKNUMBER", std::to_string(track.number));
  return tags.Finish();
}

}  // namespace

std::unique_ptr<Decoder> OpenCdDecoder(const std::string& item, int* error) {
  *error = kErrorFileOpen;
  std::string device;
  int number = 0;
  if (!ParseCdItem(item, &device, &number) || device.empty() || number == 0) return nullptr;
  CdDrive drive;
  if (OpenCdDrive(device, &drive) != CdStatus::Ok) return nullptr;
  AudioCd disc;
  disc.device = device;
  if (!ReadTableOfContents(drive, &disc)) return nullptr;
  // A disc put in since the list was made shows its own titles.
  RememberCdTitles(disc);
  const auto track = std::find_if(disc.tracks.begin(), disc.tracks.end(),
                                  [number](const CdTrack& entry) { return entry.number == number; });
  if (track == disc.tracks.end()) {
    LogFormat("CD", "no audio track %d in %s", number, device.c_str());
    return nullptr;
  }
  std::unique_ptr<cdrom_paranoia_t, ParanoiaCloser> paranoia(cdio_paranoia_init(drive.drive.get()));
  if (!paranoia) return nullptr;
  cdio_paranoia_modeset(paranoia.get(), PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
  *error = kOk;
  return std::make_unique<CdDecoder>(std::move(drive), std::move(paranoia), *track, TrackTags(disc, *track));
}

}  // namespace sonavik::audio
