// The real clock's sleep, on which the recorder's threads (live monitor, drain, dock hiding) pace
// themselves and learn that the recorder is closing.
#include <gtest/gtest.h>

#include <thread>

#include "recorder_fixture.h"

namespace tev_desktop_lib::recorder {
namespace {

using namespace std::chrono_literals;

TEST(SystemClock, SleepAnswersWhetherItSleptOrWasStopped) {
  enum class Stop { Never, Before, During };
  struct Case {
    const char* name;
    std::chrono::nanoseconds duration;
    Stop stop;
    bool slept;
  };
  // An hour's sleep that returns at all was ended by the stop.
  const Case cases[] = {
      {"not stopped", 30ms, Stop::Never, true},
      {"stopped before", 1h, Stop::Before, false},
      {"stopped during", 1h, Stop::During, false},
  };
  SystemClock clock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source source;
    if (c.stop == Stop::Before) source.request_stop();
    std::jthread stopper;
    if (c.stop == Stop::During) {
      stopper = std::jthread([&source] {
        std::this_thread::sleep_for(50ms);
        source.request_stop();
      });
    }
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(clock.sleep_for(c.duration, source.get_token()), c.slept);
    if (c.slept) {
      EXPECT_GE(std::chrono::steady_clock::now() - began, c.duration);
    }
  }
}

// The recorder over the real clock.
class RecorderOnTheSystemClock : public testing_support::RecorderFixture {
 protected:
  RecorderOnTheSystemClock() {
    recorder = std::make_unique<Recorder>(RecorderPorts{
        engine, store, state, events, dock, notifier, meeting, uploads, system_clock, session_end});
  }
  ~RecorderOnTheSystemClock() override { recorder.reset(); }

  SystemClock system_clock;
};

// Closing the recorder as the application ends, while a recording's stop flag is not set yet: the
// live monitor learns of the close from its pause and ends there, instead of running its cycles
// without pause until the flag comes.
TEST_F(RecorderOnTheSystemClock, ClosingEndsALiveMonitorWhoseFlagIsNotSet) {
  ASSERT_TRUE(recorder->start_session(std::nullopt, std::nullopt, false, true));
  for (int i = 0; i < 2000 && events.payloads("recorder://tick").size() < 2; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(events.payloads("recorder://tick").size(), 2u) << "the live monitor runs";

  // Generous: a monitor that heard the close ends within one pause.
  EXPECT_TRUE(recorder->close(10s)) << "the live monitor goes on after the close";
  // A monitor still running ends with its flag, so the recorder can go.
  std::lock_guard lock(state.current_mutex);
  if (state.current) state.current->stop_flag->store(true);
}

}  // namespace
}  // namespace tev_desktop_lib::recorder
