#pragma once
// Gapless playback: shortly before a local file ends, the next playlist item is opened and
// queued on the playing decoding channel (ChannelQueueNext), so its decoder is already
// decoding ahead when the first file's last sample is read and the two join without a gap
// or an overlap (the decoder removes encoder delay and padding). The join then updates the
// player as an ordinary change does: the playlist's current item, the open path, chapters,
// recent files, the follow notification and the track-change announcement.
//
// Only when both items are local files of the same rate and channel count, with the next
// item in plain order (no shuffle, no repeat of one item), auto-advance on, and no resume
// position stored for the next item; otherwise the ordinary change at the end.
//
// GUI thread only; the join notification posts.
namespace sonavik {

// Looks whether the next item should be queued now, and queues it, or drops a queued item
// that no longer is the next one. `allowed` false (the sleep timer waits for the end of
// this item) drops it too. Call a few times a second.
void GaplessTick(bool allowed);

// How long before the end of the current item the next one is queued, seconds of media.
constexpr double kGaplessLeadSeconds = 10.0;

}  // namespace sonavik
