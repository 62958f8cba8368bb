// The due check and the end action on the real player core ("No sound" device), a real
// database file and the real recorder. Event times are set relative to the wall clock, which
// the due query reads; the time the scheduler marks runs with is passed in.
#include <climits>
#include <ctime>
#include <filesystem>

#include "../PlayerHarness.h"
#include "../playback/Fixtures.h"
#include "engine/AudioEngine.h"
#include "recording/Recorder.h"
#include "scheduler/Scheduler.h"
#include "storage/Database.h"

namespace sonavik {
namespace {

class SchedulerTest : public test::PlayerHarness {
 protected:
  void PrepareSettings() override { Settings().recordingPath = dir_ / "rec"; }
  void SetUp() override {
    test::PlayerHarness::SetUp();
    std::filesystem::create_directories(dir_ / "rec");
    SetDatabasePathForTesting(dir_ / "Sonavik.db");
    ASSERT_TRUE(OpenDatabase());
    InstallEndTimer([this](int ms) { endTimerStarts.push_back(ms); });
    tone = test::ToneFile("sched30.wav", "", 440.0, 44100, 2, 30.0);
  }
  void TearDown() override {
    if (IsRecording()) StopRecording();
    if (ScheduledEndPending()) EndScheduledEvent();
    InstallEndTimer(nullptr);
    CloseDatabase();
    SetDatabasePathForTesting("");
    test::PlayerHarness::TearDown();
  }

  std::int32_t Add(const char* name, int action, std::int64_t when, int repeat, int duration, int stopAction) {
    ScheduledEvent e;
    e.name = name;
    e.action = action;
    e.source_path = tone;
    e.scheduled_time = when;
    e.repeat_type = repeat;
    e.duration = duration;
    e.stop_action = stopAction;
    return AddScheduledEvent(e);
  }
  ScheduledEvent Find(std::int32_t id) {
    for (const ScheduledEvent& e : ListScheduledEvents()) {
      if (e.id == id) return e;
    }
    ADD_FAILURE() << "no event " << id;
    return {};
  }
  bool Playing() {
    return Playback().outputChannel &&
           audio::ChannelIsActive(Playback().outputChannel) == audio::ActiveState::Playing;
  }

  std::string tone;
  std::vector<int> endTimerStarts;
  const std::int64_t now = std::time(nullptr);
};

// A daily event three days behind plays once, says so, and moves to its next time after now;
// a Once event is switched off; an event still to come and a disabled one are left alone.
TEST_F(SchedulerTest, DueEventsRunOnceAndMoveOn) {
  const std::int32_t daily = Add("Morning news", 0, now - 3 * 86400 + 120, 1, 0, 0);
  const std::int32_t once = Add("Concert", 0, now - 30, 0, 0, 0);
  const std::int32_t later = Add("Later", 0, now + 3600, 0, 0, 0);
  ScheduledEvent off = Find(Add("Off", 0, now - 60, 0, 0, 0));
  off.enabled = false;
  ASSERT_TRUE(UpdateScheduledEvent(off));
  Spoken();

  CheckScheduledEvents(now);

  EXPECT_EQ(Spoken(), (std::vector<std::string>{"Scheduled event: Morning news, Scheduled event: Concert"}));
  EXPECT_TRUE(Playing());
  EXPECT_EQ(Playlist().items, std::vector<std::string>{tone});
  const ScheduledEvent d = Find(daily);
  EXPECT_EQ(d.last_run, now);
  EXPECT_EQ(d.scheduled_time, now + 120);  // three intervals on: the first time after now
  EXPECT_TRUE(d.enabled);
  const ScheduledEvent o = Find(once);
  EXPECT_FALSE(o.enabled);
  EXPECT_EQ(o.label.rfind("[Off] Concert - Play @ ", 0), 0u) << o.label;
  EXPECT_EQ(Find(later).last_run, 0);
  EXPECT_EQ(Find(off.id).last_run, 0);
  EXPECT_TRUE(endTimerStarts.empty());

  // Nothing is due any more.
  CheckScheduledEvents(now);
  EXPECT_TRUE(Spoken().empty());
}

// The second event with a duration replaces the first one's end: only its stop action runs.
TEST_F(SchedulerTest, LaterDurationReplacesTheEarlierEnd) {
  Add("First", 0, now - 120, 0, 30, 2);
  Add("Second", 0, now - 60, 0, 5, 1);
  CheckScheduledEvents(now);
  EXPECT_EQ(endTimerStarts, (std::vector<int>{30 * 60000, 5 * 60000}));
  Spoken();

  OnEndTimer();
  EXPECT_EQ(Spoken(), std::vector<std::string>{"Scheduled playback ended"});
  EXPECT_FALSE(Playing());
  EXPECT_FALSE(ScheduledEndPending());
  OnEndTimer();  // a stray tick after the end does nothing
  EXPECT_TRUE(Spoken().empty());
}

// Record only, stopping the recording only: plays muted while recording, and at the end the
// recording stops, the mute goes and the stream keeps playing.
TEST_F(SchedulerTest, RecordOnlyEventUnmutesAndKeepsPlaying) {
  Add("Taping", 1, now - 60, 0, 1, 2);
  CheckScheduledEvents(now);
  EXPECT_TRUE(Playing());
  EXPECT_TRUE(Playback().muted);
  EXPECT_TRUE(IsRecording());
  EXPECT_EQ(Spoken(), std::vector<std::string>{"Recording started, Scheduled event: Taping"});

  OnEndTimer();
  EXPECT_FALSE(IsRecording());
  EXPECT_FALSE(Playback().muted);
  EXPECT_TRUE(Playing());
  EXPECT_EQ(Spoken(), std::vector<std::string>{"Recording stopped, Scheduled recording ended"});
  EXPECT_TRUE(std::filesystem::exists(LastRecordingPath()));
}

// Play and record, stopping both; a mute the user set is the user's and stays.
TEST_F(SchedulerTest, PlayAndRecordStopsBoth) {
  Playback().muted = true;
  Add("Both", 2, now - 60, 0, 1, 0);
  CheckScheduledEvents(now);
  EXPECT_TRUE(Playing());
  EXPECT_TRUE(IsRecording());
  Spoken();
  OnEndTimer();
  EXPECT_FALSE(Playing());
  EXPECT_FALSE(IsRecording());
  EXPECT_TRUE(Playback().muted);
  EXPECT_EQ(Spoken(), std::vector<std::string>{"Recording stopped, Scheduled event ended"});
}

// The longest duration (2^31 - 1 minutes) neither overflows nor ends early: the end timer runs
// in periods a timer can hold until the whole time has passed.
TEST_F(SchedulerTest, LongDurationIsTimedInPeriods) {
  Add("Forever", 0, now - 60, 0, INT_MAX, 1);
  CheckScheduledEvents(now);
  ASSERT_EQ(endTimerStarts.size(), 1u);
  EXPECT_EQ(endTimerStarts[0], INT_MAX);
  const std::int64_t total = static_cast<std::int64_t>(INT_MAX) * 60000;
  std::int64_t timed = endTimerStarts[0];
  int ticks = 0;
  while (ScheduledEndPending() && ticks < 100000) {
    OnEndTimer();
    ++ticks;
    if (ScheduledEndPending()) timed += endTimerStarts.back();
  }
  EXPECT_EQ(timed, total);
  EXPECT_EQ(static_cast<std::int64_t>(endTimerStarts.size()), ticks);
  EXPECT_FALSE(Playing());
}

}  // namespace
}  // namespace sonavik
