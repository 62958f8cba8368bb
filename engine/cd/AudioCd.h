#pragma once
// Audio CDs: the drive, the disc's table of contents and CD-Text, and the playlist items that
// name its tracks. The engine plays a track item like a file: StreamCreateFile opens it
// through libcdio-paranoia (engine/cd/CdDecoder.cpp), so seeking, the tempo engines, the
// effects and the recorder work on it unchanged.
//
// Items. A track is "cdda://DEVICE#N": DEVICE the absolute path of a drive ("/dev/sr0") or of
// a disc image libcdio opens (a .cue, .toc or .nrg file), N its track number (1-99), e.g.
// "cdda:///dev/sr0#3". "cdda://DEVICE" without a number names the whole disc, and "cdda://"
// alone the disc in the drive FindCdDevice finds. Items are plain strings: a playlist, the
// recent files and the settings carry them as they carry paths. They are never stream
// addresses (IsStreamUrl answers false).
//
// Units. A sector is 2352 bytes, 588 frames of 44.1 kHz 16-bit stereo; the decoder delivers
// float frames at 44100 Hz, 2 channels. Track positions and lengths are in sectors here.
//
// Threads. Any thread. FindCdDevice and ReadAudioCd read the drive and block while it spins
// up (seconds): not for the playback thread. The CD-Text titles of the discs read are kept
// for the names of items (CdItemDisplayName), behind a lock of their own.
//
// Environment. SONAVIK_CD_DEVICE=PATH names the drive or the disc image that FindCdDevice
// answers, in place of looking for a drive (a machine with several drives; the tests play an
// image through it).
#include <cstdint>
#include <string>
#include <vector>

namespace sonavik::audio {

constexpr int kCdFramesPerSector = 588;
constexpr int kCdSampleRate = 44100;

struct CdTrack {
  int number = 0;                 // 1-99, as the disc numbers it
  std::int64_t firstSector = 0;   // from the start of the disc
  std::int64_t sectors = 0;
  std::string title;              // CD-Text, UTF-8; empty when the disc has none
  std::string performer;
};

struct AudioCd {
  std::string device;
  std::string title;      // CD-Text of the disc
  std::string performer;
  std::vector<CdTrack> tracks;  // the audio tracks only, in disc order
};

enum class CdStatus {
  Ok,
  NoDrive,  // the system has no CD drive (and SONAVIK_CD_DEVICE is not set)
  NoDisc,   // the drive is empty, cannot be read, or holds no audio track
};

// The drive or image to play: SONAVIK_CD_DEVICE when set (made absolute); else the first drive
// holding an audio disc; else the first drive; empty when there is none.
std::string FindCdDevice();

// Reads the audio tracks and the CD-Text of the disc in `device` into *disc. The titles are
// kept for CdItemDisplayName (replacing what an earlier disc in that device left).
CdStatus ReadAudioCd(const std::string& device, AudioCd* disc);

// "Play audio CD": the device named by `item` (a whole-disc item; "cdda://" looks for the
// drive) read into the items of its tracks. NoDrive or NoDisc, and no items, when it fails.
CdStatus AudioCdTrackItems(const std::string& item, std::vector<std::string>* items);

std::string CdTrackItem(const std::string& device, int track);
std::string CdDiscItem(const std::string& device);
// True for every "cdda://" item (any case of the scheme).
bool IsCdItem(const std::string& item);
// Splits an item: *device empty for "cdda://" (the drive to be found), *track 0 for the whole
// disc. False when `item` is not a CD item or its device is not a usable path.
bool ParseCdItem(const std::string& item, std::string* device, int* track);

// What a command-line argument names as a disc, as an item; empty when it names none. Taken:
// CD items, the desktop's "cdda://sr0/..." addresses of a drive, its GIO mount folder
// ".../gvfs/cdda:host=sr0", and a block device path ("/dev/sr0", relative ones made absolute).
std::string CdItemFromArgument(const std::string& argument);

// The name of a CD item in lists and announcements: the track's CD-Text title when a disc
// read in this run gave one, else "Track N" ("Audio CD" for a whole disc); empty for any
// other item.
std::string CdItemDisplayName(const std::string& item);

}  // namespace sonavik::audio
