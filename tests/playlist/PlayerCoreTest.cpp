// Opening media, the transport and playlist navigation, through the core on the engine's
// "No sound" device (which plays in real time), with message boxes and announcements
// recorded instead of shown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "../PlayerHarness.h"
#include "../TestUtil.h"
#include "../net/TestServer.h"
#include "../playback/Fixtures.h"
#include "effects/EffectChain.h"
#include "effects/tempo/TempoProcessor.h"
#include "engine/AudioEngine.h"
#include "engine/video/MpvLibrary.h"
#include "i18n/Translate.h"
#include "platform/GuiDispatch.h"
#include "platform/UiFacade.h"
#include "playback/Transport.h"
#include "player/WindowStatus.h"
#include "playlist/Playlist.h"
#include "speech/Speech.h"
#include "storage/Settings.h"

namespace sonavik {
namespace {

class PlayerCoreTest : public test::PlayerHarness {
 protected:
  // A 440 Hz stereo tone at 44100 Hz. The default of 3 s is what the transport and status tests
  // count on when they expect a total of "0:03".
  std::string Tone(const std::string& name, double seconds = 3.0) {
    return test::ToneFile(name, "", 440.0, 44100, 2, seconds);
  }
};

// Fractions are cut off, not rounded: 59.9 gives "0:59" and 3723.5 gives "1:02:03". The hours part
// appears from 3600 s on, and only then are the minutes padded to two digits. Negative and NaN
// input read as "0:00".
TEST(TimeText, WholeSecondsInTwoOrThreeParts) {
  struct Case { double seconds; const char* text; };
  const Case cases[] = {{0, "0:00"},         {59.9, "0:59"},       {61, "1:01"},  {3599, "59:59"},
                        {3600, "1:00:00"},   {3723.5, "1:02:03"},  {-5, "0:00"},  {NAN, "0:00"},
                        {36000 * 3, "30:00:00"}};
  for (const Case& c : cases) EXPECT_EQ(FormatTimeText(c.seconds), c.text) << c.seconds;
}

// Files and URLs share the code numbers but not the wording. Code 2, for example, is a file that
// could not be opened or a server that could not be reached, so a change to one column must not be
// copied to the other.
TEST(ErrorTexts, EveryEngineCodeHasItsReason) {
  // The expected strings are the English ones, so the texts are registered and the language fixed
  // before any lookup.
  RegisterAllTexts();
  SetLanguage("en");
  struct Case { int code; const char* file; const char* url; };
  const Case cases[] = {
      {1, "Out of memory.", "Could not open stream."},
      {2, "Could not open the file.", "Could not connect to URL."},
      {6, "Unsupported sample format.", "Unsupported sample format."},
      {10, "Unknown error.", "SSL/HTTPS not supported."},
      {21, "3D sound is not available.", "Could not open stream."},
      {32, "Unknown error.", "No internet connection."},
      {40, "Unknown error.", "Connection timed out."},
      {41, "Unsupported file format.", "Unsupported stream format. The FFmpeg libraries installed on this system cannot decode it."},
      {44, "Required codec is not available.", "Required codec is not available."},
      {99, "Unknown error.", "Could not open stream."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileOpenErrorText(c.code), c.file) << c.code;
    EXPECT_EQ(UrlOpenErrorText(c.code), c.url) << c.code;
  }
}

TEST_F(PlayerCoreTest, OpeningFailuresSayWhyOnlyForShortPlaylists) {
  test::WriteFile(dir_ / "broken.mp3", "this is not audio");
  test::WriteFile(dir_ / "clip.MKV", "");
  // A machine without the video engine: the library is hidden from the loader.
  setenv("SONAVIK_MPV_LIBRARY", (dir_ / "nowhere/libmpv.so.2").c_str(), 1);
  // The reset follows each change of the variable, here and again after unsetenv, so that a lookup
  // made under the old value cannot answer for the new one.
  ResetLibmpvForTest();
  EXPECT_FALSE(OpenMedia(dir_ / "missing.mp3"));
  EXPECT_FALSE(OpenMedia(dir_ / "broken.mp3"));
  EXPECT_FALSE(OpenMedia(dir_ / "clip.MKV"));
  EXPECT_FALSE(OpenUrl("ftp://example.test/a.mp3", true));
  // Each failed call shows exactly one box, so the indexes 0 to 3 follow the order of the calls
  // above. ASSERT stops the test here if one is missing, before the indexing would run past the
  // end.
  ASSERT_EQ(ui_.shown.size(), 4u);
  EXPECT_EQ(ui_.shown[0].text, "Cannot play file:\nmissing.mp3\n\nCould not open the file.");
  EXPECT_EQ(ui_.shown[0].caption, "Sonavik");
  EXPECT_EQ(ui_.shown[0].icon, MessageIcon::Error);
  EXPECT_EQ(ui_.shown[1].text, "Cannot play file:\nbroken.mp3\n\nUnsupported file format.");
  // The / binds tighter than +, so the library path is joined first and then placed between the
  // literals.
  EXPECT_EQ(ui_.shown[2].text,
            "Cannot play video file:\nclip.MKV\n\nThe video playback engine could not be loaded. Please reinstall Sonavik."
            "\n\n(Technical detail: File not found: " + dir_ / "nowhere/libmpv.so.2" + ")");
  unsetenv("SONAVIK_MPV_LIBRARY");
  ResetLibmpvForTest();
  EXPECT_EQ(ui_.shown[2].icon, MessageIcon::Warning);
  EXPECT_EQ(ui_.shown[3].text, "Only http:// and https:// URLs are supported.") << "shown even when silent";
  // Channel 0 means that nothing is loaded. Failed opens must leave neither a channel nor the
  // opening flag behind.
  EXPECT_EQ(Playback().outputChannel, 0u);
  EXPECT_FALSE(Playback().isOpening);

  // In a longer playlist the failure is silent: PlayIndex moves on.
  ui_.shown.clear();
  ReplacePlaylist({dir_ / "broken.mp3", dir_ / "missing.mp3", Tone("ok.wav")});
  // Index 0 is not audio and index 1 does not exist, so the single call walks 0, 1, 2 and stays on
  // the tone.
  PlayIndex(0, true);
  EXPECT_TRUE(ui_.shown.empty());
  EXPECT_EQ(Playlist().currentIndex, 2);
  EXPECT_NE(Playback().outputChannel, 0u);
  EXPECT_EQ(Playback().mediaMode, 1);
}

TEST_F(PlayerCoreTest, TransportKeepsItsPlaceAndSpeaksTimes) {
  ASSERT_TRUE(OpenMedia(Tone("three.wav")));
  // A reference, so the reads below see what each transport call has just changed.
  PlaybackState& p = Playback();
  EXPECT_EQ(audio::ChannelIsActive(p.outputChannel), audio::ActiveState::Playing);
  SpeakTotal();
  // Spoken() hands over what was announced since it was last called, so "0:03" does not turn up
  // again in the next check.
  EXPECT_EQ(Spoken(), std::vector<std::string>{"0:03"});

  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  Pause();
  const double paused = CurrentPositionSeconds();
  // The bound is well below the 1.2 s slept, which leaves room for a slow start of the device.
  EXPECT_GT(paused, 0.8);
  EXPECT_EQ(audio::ChannelIsActive(p.outputChannel), audio::ActiveState::Paused);
  SpeakElapsed();
  SpeakRemaining();
  // Both times are cut to whole seconds: about 1.2 s elapsed gives "0:01", and 3 - 1.2 = 1.8 s
  // remaining gives "0:01" too. Announcements made in a row come back as one line joined by
  // commas.
  EXPECT_EQ(Spoken(), (std::vector<std::string>{"0:01, 0:01"}));

  PlayPause();
  EXPECT_EQ(audio::ChannelIsActive(p.outputChannel), audio::ActiveState::Playing);
  StopPlayback();
  EXPECT_NE(p.outputChannel, 0u) << "a stopped file keeps its channel";
  EXPECT_NEAR(CurrentPositionSeconds(), 0.0, 0.05);
  Play();
  EXPECT_EQ(audio::ChannelIsActive(p.outputChannel), audio::ActiveState::Playing);
}

TEST_F(PlayerCoreTest, TitleAndStatusBarDescribeWhatPlays) {
  EXPECT_EQ(WindowTitleText(), "Sonavik");
  EXPECT_EQ(StatusBarTexts().parts[0], "--:-- / --:--");
  ReplacePlaylist({Tone("titled.wav")});
  PlayIndex(0, true);
  EXPECT_EQ(WindowTitleText(), "Sonavik - titled.wav");
  const StatusTexts status = StatusBarTexts();
  ASSERT_TRUE(status.update);
  // Read right after the start, while the position is still within its first second.
  EXPECT_EQ(status.parts[0], "0:00 / 0:03");
  EXPECT_EQ(status.parts[1], "Vol: 100%");
  // The uncompressed rate of the tone: 44100 samples x 2 channels x 16 bits = 1411200 bits per
  // second.
  EXPECT_EQ(status.parts[2], "Playing | 1411 kbps");
  Pause();
  // Eight characters cover the state word and the separator, which leaves the bit rate out of the
  // comparison.
  EXPECT_EQ(StatusBarTexts().parts[2].substr(0, 8), "Paused |");
  Settings().showTitleInWindow = false;
  EXPECT_EQ(WindowTitleText(), "Sonavik");
  // Set by hand to imitate the moment between two items, and cleared again below so that it does
  // not outlast the check.
  Playlist().trackChangeBusy = true;
  EXPECT_FALSE(StatusBarTexts().update) << "left alone while an item opens";
  Playlist().trackChangeBusy = false;
}

TEST_F(PlayerCoreTest, RewindOnPauseStaysWithinTheItem) {
  // Longer than the second played below, so a rewind without a lower limit would aim at about -1
  // s.
  Settings().rewindOnPauseMs = 2000;
  ASSERT_TRUE(OpenMedia(Tone("rewind.wav")));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  Pause();
  EXPECT_NEAR(CurrentPositionSeconds(), 0.0, 0.05) << "2 s back from about 1 s is the start";
}

TEST_F(PlayerCoreTest, VolumeIsBoundedAndAnnounced) {
  ASSERT_TRUE(OpenMedia(Tone("volume.wav")));
  // The ceiling is 1.0 until allowAmplify is set and 4.0 after that; the floor is 0. So 1.5 and
  // 1.02 both end at 100%, 2.5 is kept, 9.0 becomes 400% and -1.0 becomes 0%. A call that changes
  // nothing is announced all the same.
  SetVolume(1.5f);
  EXPECT_FLOAT_EQ(Playback().volume, 1.0f);
  SetVolume(1.02f);
  Settings().allowAmplify = true;
  SetVolume(2.5f);
  EXPECT_FLOAT_EQ(Playback().volume, 2.5f);
  SetVolume(9.0f);
  SetVolume(-1.0f);
  EXPECT_FLOAT_EQ(Playback().volume, 0.0f);
  // Silences only the volume announcements: the 0.5 set next is missing from the list, while
  // "Muted" and "Unmuted" are still spoken below.
  Settings().speakVolume = false;
  SetVolume(0.5f);
  EXPECT_EQ(Spoken(), (std::vector<std::string>{"Volume 100%, Volume 100%, Volume 250%, Volume 400%, Volume 0%"}));
  // The gain is the square of the volume: 0.5 x 0.5 = 0.25.
  EXPECT_FLOAT_EQ(VolumeStageGain(), 0.25f);
  ToggleMute();
  EXPECT_FLOAT_EQ(VolumeStageGain(), 0.0f);
  ToggleMute();
  EXPECT_EQ(Spoken(), (std::vector<std::string>{"Muted, Unmuted"}));

  // The volume stage is what the listener hears: half volume is a quarter of the level.
  std::vector<float> block(4410 * 2);
  // Stopped first, so that the device does not draw from the stream while the test renders from
  // it.
  audio::ChannelStop(Playback().outputChannel);
  ASSERT_GT(audio::RenderStream(Playback().outputChannel, block.data(), 4410), 0);
  // A sine's RMS is its peak divided by the square root of 2. A peak of 0.5 gives 0.354, and the
  // gain of 0.25 brings it to about 0.088; without the volume stage the result would miss the
  // tolerance by far.
  EXPECT_NEAR(test::Rms(block, 2, 0, 0, 4410), 0.5 / std::sqrt(2.0) * 0.25, 0.02);
}

TEST_F(PlayerCoreTest, EndOfTrackPostsNextTaggedWithItsStream) {
  ReplacePlaylist({Tone("short-a.wav", 0.4), Tone("short-b.wav", 0.4)});
  std::vector<GuiMessage> ends;
  // The handler only collects the messages, so the test itself has to move on to the second item.
  SetGuiHandler(WM_COMMAND_MSG, [&](const GuiMessage& m) { ends.push_back(m); });
  PlayIndex(0, true);
  const std::uint32_t first = Playback().outputChannel;
  // Waits at most 100 x 50 ms = 5 s for a 0.4 s tone. The posted message reaches the handler
  // through RunPending(), so sleeping alone would never end the wait.
  for (int i = 0; i < 100 && ends.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    dispatch_.RunPending();
  }
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].wParam, 204);
  EXPECT_EQ(ends[0].lParam, 0) << "AutoAdvance on: play the next item";
  ASSERT_TRUE(ends[0].payload);
  // The cast is unchecked: sender and receiver have to agree that the payload is a 32-bit channel
  // number.
  EXPECT_EQ(*std::static_pointer_cast<const std::uint32_t>(ends[0].payload), first);
  PlayIndex(1, true);
  EXPECT_FALSE(IsCurrentOutputChannel(first)) << "a late end from the first item is stale";
}

TEST_F(PlayerCoreTest, NavigationFollowsRepeatAndShuffle) {
  ReplacePlaylist({Tone("n0.wav"), Tone("n1.wav"), Tone("n2.wav")});
  PlayIndex(0, true);
  NextTrack(true);
  EXPECT_EQ(Playlist().currentIndex, 1);
  NextTrack(true);
  // Throws away what was announced so far, so that the next check sees only the end of the
  // playlist.
  Spoken();
  NextTrack(true);  // past the last item: stop, index unchanged, and say so
  EXPECT_EQ(Playlist().currentIndex, 2);
  EXPECT_NE(audio::ChannelIsActive(Playback().outputChannel), audio::ActiveState::Playing);
  EXPECT_EQ(Spoken(), std::vector<std::string>{"End of playlist"});
  // Mode 2 wraps from the last item to the first. Mode 1, set below, stays on the same item even
  // when the next track is asked for, and mode 0 does neither.
  Settings().repeatMode = 2;
  NextTrack(true);
  EXPECT_EQ(Playlist().currentIndex, 0);
  Settings().repeatMode = 1;
  NextTrack(false);
  EXPECT_EQ(Playlist().currentIndex, 0);
  EXPECT_EQ(audio::ChannelIsActive(Playback().outputChannel), audio::ActiveState::Paused) << "loaded, not started";
  Settings().repeatMode = 0;
  Settings().shuffle = true;
  // With three items, a pick that could include the current one would repeat it a third of the
  // time and pass ten rounds in only about 2% of runs.
  for (int i = 0; i < 10; ++i) {
    const int before = Playlist().currentIndex;
    NextTrack(true);
    EXPECT_NE(Playlist().currentIndex, before) << "shuffle never picks the item playing";
  }
  Settings().shuffle = false;
  // Shuffle left the index anywhere, so the checks of PreviousTrack() start from a known item.
  PlayIndex(1, true);
  PreviousTrack();
  EXPECT_EQ(Playlist().currentIndex, 0);
  PreviousTrack();
  EXPECT_EQ(Playlist().currentIndex, 0) << "the first item restarts";
  MoveTracks(5);
  EXPECT_EQ(Playlist().currentIndex, 2);
  ToggleShuffle();
  CycleRepeatMode();
  const auto spoken = Spoken();
  ASSERT_FALSE(spoken.empty());
  EXPECT_EQ(spoken.back(), "Shuffle on, Repeat track");
}

TEST_F(PlayerCoreTest, RestoredPositionBelongsToTheLastFileOnly) {
  const std::string a = Tone("restore-a.wav", 4.0), b = Tone("restore-b.wav", 4.0);
  Settings().rememberState = true;
  // The state holds the items, the current index, the last file and its position. Here index 1 and
  // the last file both name b, so the 2.5 s apply.
  ASSERT_TRUE(WritePlaylistState({{a, b}, 1, b, 2.5}, true));
  RestorePlaylistState();
  EXPECT_EQ(Playlist().currentIndex, 1);
  EXPECT_NEAR(CurrentPositionSeconds(), 2.5, 0.2);
  // A CurrentTrack that names another item than LastFile starts that item at 0.
  ASSERT_TRUE(WritePlaylistState({{a, b}, 0, b, 2.5}, true));
  RestorePlaylistState();
  EXPECT_EQ(Playlist().currentIndex, 0);
  EXPECT_LT(CurrentPositionSeconds(), 0.5);
}

TEST_F(PlayerCoreTest, LiveStreamsCannotPauseAndStopInstead) {
  // At 128 kbit/s one second of sound is 16000 bytes. The server sends that much about every 100
  // ms, roughly ten times faster than it is played.
  const std::string mp3 = test::ToneFile("live.mp3", "-c:a libmp3lame -b:a 128k", 440.0, 44100, 2, 20.0);
  const std::string audio = test::ReadFile(mp3);
  test::TestServer server([&](test::TestServer& s, int fd, const test::TestServer::Request&) {
    if (!test::TestServer::Send(fd, "ICY 200 OK\r\nicy-name: Test Radio\r\nicy-br: 128\r\nContent-Type: audio/mpeg\r\n\r\n")) return;
    for (size_t at = 0; at < audio.size() && !s.stopping(); at += 16000) {
      // A failed send means that the player has hung up, which ends the handler.
      if (!test::TestServer::Send(fd, audio.substr(at, 16000))) return;
      s.Pause(100);
    }
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/live";
  ASSERT_TRUE(OpenUrl(url, false)) << (ui_.shown.empty() ? "" : ui_.shown.back().text);
  EXPECT_TRUE(Playback().isLive);
  // The station sends faster than real time: from the start it plays without a stall.
  for (int i = 0; i < 150; ++i) {
    ASSERT_EQ(audio::ChannelIsActive(Playback().outputChannel), audio::ActiveState::Playing) << i * 10 << " ms";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Pause();
  EXPECT_EQ(Spoken(), std::vector<std::string>{"Cannot pause live stream"});
  EXPECT_EQ(audio::ChannelIsActive(Playback().outputChannel), audio::ActiveState::Playing);
  PlayPause();
  EXPECT_EQ(Playback().outputChannel, 0u) << "play/pause stops a live stream";
  EXPECT_FALSE(Playback().isLive);

  // Loaded without playing (auto-advance off), the station is left stopped, and silently.
  ReplacePlaylist({url});
  PlayIndex(0, false);
  // PlayIndex() returns before the station has answered, so the outcome can be checked only once
  // the background open is finished.
  ASSERT_TRUE(FinishBackgroundOpen());
  EXPECT_EQ(Playlist().currentIndex, 0);
  EXPECT_EQ(Playback().outputChannel, 0u);
  for (const std::string& line : Spoken()) EXPECT_NE(line, "Cannot pause live stream");
  Play();
  ASSERT_TRUE(FinishBackgroundOpen());
  EXPECT_TRUE(Playback().isLive) << "Play opens the station again";
  EXPECT_EQ(audio::ChannelIsActive(Playback().outputChannel), audio::ActiveState::Playing);
}

// A station that keeps the player waiting: the player goes on meanwhile and says it is
// connecting; Stop, or opening something else, gives the attempt up without a word.
TEST_F(PlayerCoreTest, AStreamConnectsInTheBackgroundAndStopOrAnotherOpenGivesItUp) {
  // Atomic because the server's handlers count while the test thread reads.
  std::atomic<int> reached{0}, closed{0};
  test::TestServer silent([&](test::TestServer& s, int fd, const test::TestServer::Request&) {
    ++reached;
    char byte;
    // Never answers. recv() blocks until the player closes the connection, and then returns 0 or
    // an error.
    while (!s.stopping() && recv(fd, &byte, 1, 0) > 0) {
    }
    // Counts only connections closed by the player, not those that end because the server shuts
    // down.
    if (!s.stopping()) ++closed;
  });
  const std::string audio = test::ReadFile(test::ToneFile("station.mp3", "-c:a libmp3lame -b:a 128k", 440.0, 44100, 2, 20.0));
  test::TestServer station([&](test::TestServer& s, int fd, const test::TestServer::Request&) {
    if (!test::TestServer::Send(fd, "ICY 200 OK\r\nicy-br: 128\r\nContent-Type: audio/mpeg\r\n\r\n")) return;
    for (size_t at = 0; at < audio.size() && !s.stopping(); at += 16000) {
      if (!test::TestServer::Send(fd, audio.substr(at, 16000))) return;
      s.Pause(100);
    }
  });
  const std::string slow = silent.Url("/slow");
  // The setting belongs to the engine and not to this test, so the old value is kept and put back
  // at the end.
  const int timeout = audio::GetConfig(audio::Config::NetTimeout);
  audio::SetConfig(audio::Config::NetTimeout, 300000);  // only Stop or another open ends the wait
  const auto connecting = [&] {
    for (const std::string& line : Spoken()) {
      if (line == "Connecting") return true;
    }
    return false;
  };

  ReplacePlaylist({slow});
  PlayIndex(0, true);
  // Waits until the request has arrived, so that Stop interrupts a connection really in progress
  // and not one still to be made.
  ASSERT_TRUE(test::WaitUntil([&] { return reached == 1; }));
  EXPECT_TRUE(BackgroundOpenPending()) << "the call came back while the server is silent";
  EXPECT_TRUE(test::WaitUntil(connecting, 30.0));
  StopPlayback();
  EXPECT_FALSE(BackgroundOpenPending());
  EXPECT_TRUE(test::WaitUntil([&] { return closed == 1; })) << "Stop closes the connection";

  PlayIndex(0, true);
  ASSERT_TRUE(test::WaitUntil([&] { return reached == 2; }));
  ReplacePlaylist({station.Url("/live")});
  PlayIndex(0, true);
  ASSERT_TRUE(FinishBackgroundOpen());
  EXPECT_TRUE(test::WaitUntil([&] { return closed == 2; })) << "the next open closes the first";
  EXPECT_EQ(Playback().openPath, station.Url("/live"));
  EXPECT_EQ(audio::ChannelIsActive(Playback().outputChannel), audio::ActiveState::Playing);
  // The streamed text is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(ui_.shown.empty()) << ui_.shown.front().text;
  audio::SetConfig(audio::Config::NetTimeout, timeout);
}

TEST_F(PlayerCoreTest, UnreachableUrlsGiveReasonAndCode) {
  const std::string url = "http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/radio";
  EXPECT_FALSE(OpenUrl(url, false));
  ASSERT_EQ(ui_.shown.size(), 1u);
  // The same reason that the URL column of the error table gives for code 2, with the number
  // added.
  EXPECT_EQ(ui_.shown[0].text, "Cannot play URL:\n" + url + "\n\nError: Could not connect to URL. (code 2)");
  EXPECT_FALSE(OpenUrl(url, true));
  EXPECT_EQ(ui_.shown.size(), 1u) << "silent";
}

}  // namespace
}  // namespace sonavik
