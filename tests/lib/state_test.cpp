#include <gtest/gtest.h>

#include <chrono>

#include "lib/dock_state.h"
#include "lib/meeting_state.h"
#include "platform/runtime/runtime.h"

namespace tev_desktop_lib::lib {
namespace {

TEST(ManagedState, StartsEmptyWithTheDefaultSettings) {
  DockState dock;
  EXPECT_FALSE(dock.anchor().has_value());
  dock.set_anchor(DockAnchor{1200.5, 38});
  EXPECT_EQ(dock.anchor(), (DockAnchor{1200.5, 38}));

  MeetingState meeting;
  meeting.with([](MeetingFields& fields) {
    EXPECT_EQ(fields.settings, meeting_detector::MeetingSettings{});
    EXPECT_EQ(fields.settings.mode, meeting_detector::DetectionMode::Ask);
    EXPECT_EQ(fields.settings.endGraceMinutes, 2u);
    EXPECT_EQ(fields.settings.silenceStopMinutes, 5u);
    EXPECT_TRUE(fields.settings.appOverrides.empty());
    EXPECT_FALSE(fields.settings.firstRunNoticeShown);
    EXPECT_FALSE(fields.settings_path.has_value());
    EXPECT_TRUE(fields.announced_meetings.empty());
  });
}

tev::runtime::Task<bool> wait_woken(MeetingState& state, std::chrono::milliseconds timeout) {
  co_return co_await state.wake().notified_for(timeout);
}

TEST(ManagedState, AMeetingWakeUpGivenWhileNobodyWaitsEndsTheNextWaitAtOnce) {
  tev::runtime::Runtime runtime(1, 1);
  MeetingState meeting;
  meeting.wake().notify_one();
  EXPECT_TRUE(runtime.block_on(wait_woken(meeting, std::chrono::seconds(60))));
  EXPECT_FALSE(runtime.block_on(wait_woken(meeting, std::chrono::milliseconds(5))));
}

}  // namespace
}  // namespace tev_desktop_lib::lib
