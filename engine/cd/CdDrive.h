#pragma once
// Inside the CD source: the libcdio handles of one opened disc, owned together. Not for use
// outside engine/cd/.
//
// A CdDrive is used by one thread at a time (libcdio and paranoia keep no locks). Opening
// it reads the drive and may block for seconds.
#include <cdio/cdio.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include <memory>
#include <string>

#include "engine/cd/AudioCd.h"

namespace sonavik::audio {

struct CdioCloser {
  void operator()(CdIo_t* cdio) const { cdio_destroy(cdio); }
};
// The drive object borrows the CdIo_t, which is closed by its own handle.
struct CddaCloser {
  void operator()(cdrom_drive_t* drive) const { cdio_cddap_close_no_free_cdio(drive); }
};
struct ParanoiaCloser {
  void operator()(cdrom_paranoia_t* paranoia) const { cdio_paranoia_free(paranoia); }
};

// Members are declared in opening order, so they close in the reverse one.
struct CdDrive {
  std::unique_ptr<CdIo_t, CdioCloser> cdio;
  std::unique_ptr<cdrom_drive_t, CddaCloser> drive;
};

// Opens `device` (a drive or an image) for reading audio. NoDisc when it cannot be opened or
// holds no readable audio track.
CdStatus OpenCdDrive(const std::string& device, CdDrive* out);

// The audio tracks and CD-Text of an opened disc. False when it has no audio track.
bool ReadTableOfContents(CdDrive& drive, AudioCd* disc);

// Keeps the CD-Text titles of a disc for CdItemDisplayName.
void RememberCdTitles(const AudioCd& disc);

}  // namespace sonavik::audio
