#include <gtest/gtest.h>
#include <future>

#include "tests/updater/update_fixture.h"
#include "updater/update_texts.h"

namespace tev_desktop_lib::updater {
namespace {

using lib::UpdatePhase;
using lib::UpdatePhaseKind;

TEST(UpdateStatus, ThePayloadKeepsItsKeyOrderAndWritesAbsentFieldsAsNull) {
  struct Case {
    UpdatePhase phase;
    const char* expected;
  };
  const Case cases[] = {
      {UpdatePhase::idle(), R"({"currentVersion":"0.2.15","attention":3,"phase":"idle"})"},
      {UpdatePhase::checking(), R"({"currentVersion":"0.2.15","attention":3,"phase":"checking"})"},
      {UpdatePhase::check_failed("why"),
       R"({"currentVersion":"0.2.15","attention":3,"phase":"checkFailed","message":"why"})"},
      {UpdatePhase::available("1.0.0", std::nullopt),
       R"({"currentVersion":"0.2.15","attention":3,"phase":"available","version":"1.0.0","notes":null})"},
      {UpdatePhase::available("1.0.0", "New"),
       R"({"currentVersion":"0.2.15","attention":3,"phase":"available","version":"1.0.0","notes":"New"})"},
      {UpdatePhase::downloading("1.0.0", 5, std::nullopt),
       R"({"currentVersion":"0.2.15","attention":3,"phase":"downloading","version":"1.0.0","downloaded":5,"total":null})"},
      {UpdatePhase::downloading("1.0.0", 5, 9),
       R"({"currentVersion":"0.2.15","attention":3,"phase":"downloading","version":"1.0.0","downloaded":5,"total":9})"},
      {UpdatePhase::installing("1.0.0"),
       R"({"currentVersion":"0.2.15","attention":3,"phase":"installing","version":"1.0.0"})"},
      {UpdatePhase::failed("1.0.0", "no"),
       R"({"currentVersion":"0.2.15","attention":3,"phase":"failed","version":"1.0.0","message":"no"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    std::string expected = c.expected;
    expected.insert(expected.size() - 1, R"(,"updatedBy":"self")");
    EXPECT_EQ(status_payload("0.2.15", 3, c.phase, "self").dump(), expected);
  }
  // A copy the package manager updates says so in every phase.
  EXPECT_EQ(
      status_payload("0.2.15", 0, UpdatePhase::available("1.0.0", std::nullopt), "packageManager")
          .dump(),
      R"({"currentVersion":"0.2.15","attention":0,"phase":"available","version":"1.0.0","notes":null,"updatedBy":"packageManager"})");
}

TEST(UpdateStatus, ErrorTextsMapToTheFixedMessagesByTheirWords) {
  struct Case {
    const char* error;
    std::string_view check;
    std::string_view install;
  };
  const Case cases[] = {
      {"operation TIMED OUT after 20000 ms", kCheckUnreachable, kDownloadStopped},
      {"could not connect to the update server", kCheckUnreachable, kDownloadStopped},
      {"DNS lookup failed", kCheckUnreachable, kDownloadStopped},
      {"The signature verification failed: bad key", kCheckFailed, kNotVerified},
      {"signature check over a network request", kCheckUnreachable, kNotVerified},
      {"rename: Permission denied", kCheckFailed, kCannotReplace},
      {"Read-only file system", kCheckFailed, kCannotReplace},
      {"the update feed is not valid: no version", kCheckFailed, kDidNotInstall},
      {"", kCheckFailed, kDidNotInstall},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(check_failure_message(c.error), c.check);
    EXPECT_EQ(install_failure_message(c.error), c.install);
  }
}

TEST(UpdateStatus, PhasesAreEqualOnlyWithEqualFields) {
  EXPECT_EQ(UpdatePhase::available("1.0.0", std::nullopt),
            UpdatePhase::available("1.0.0", std::nullopt));
  EXPECT_NE(UpdatePhase::available("1.0.0", std::nullopt), UpdatePhase::available("1.0.0", ""));
  EXPECT_NE(UpdatePhase::downloading("1", 1, std::nullopt), UpdatePhase::downloading("1", 1, 1));
  lib::UpdaterState state;
  EXPECT_TRUE(state.set_phase(UpdatePhase::checking()).changed);
  EXPECT_FALSE(state.set_phase(UpdatePhase::checking()).changed);
  EXPECT_EQ(state.set_phase(UpdatePhase::up_to_date()).revision, 2u);
}

using UserCheck = UpdaterFixture;

TEST_F(UserCheck, AQuickCheckShowsCheckingForAtLeastNineTenthsThenFallsBackToIdle) {
  EXPECT_EQ(current_update_status(app_).dump(),
            R"({"currentVersion":"0.2.15","attention":0,"phase":"idle","updatedBy":"self"})");
  runtime_.spawn(run_user_update_check(&app_));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));  // the rest of the 0.9 s
  EXPECT_EQ(state_->phase(), UpdatePhase::checking());
  EXPECT_EQ(state_->attention(), 1u);
  EXPECT_EQ(published_phases(), (std::vector<std::string>{"checking"}));
  EXPECT_EQ(app_.window_operations().front(), "show main");
  clock_->advance(std::chrono::milliseconds(899));
  EXPECT_EQ(state_->phase(), UpdatePhase::checking());
  clock_->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(eventually([&] { return state_->phase() == UpdatePhase::up_to_date(); }));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));  // the 6-second fall-back
  clock_->advance(std::chrono::milliseconds(5999));
  EXPECT_EQ(state_->phase(), UpdatePhase::up_to_date());
  clock_->advance(std::chrono::milliseconds(1));
  // The phase changes before its event goes out: wait for the event itself.
  ASSERT_TRUE(eventually([&] { return published_phases().size() == 3; }));
  EXPECT_EQ(state_->phase(), UpdatePhase::idle());
  EXPECT_EQ(published_phases(), (std::vector<std::string>{"checking", "upToDate", "idle"}));
  EXPECT_EQ(app_.emitted().back().target, "main");
  EXPECT_EQ(app_.emitted().back().payload_text,
            R"({"currentVersion":"0.2.15","attention":1,"phase":"idle","updatedBy":"self"})");
}

TEST_F(UserCheck, TheFallBackDoesNothingAfterAnotherPhaseChange) {
  std::atomic<bool> ended{false};
  runtime_.spawn(
      [](tev::webview::AppHandle* app, std::atomic<bool>* done) -> tev::runtime::Task<void> {
        co_await run_user_update_check(app);
        *done = true;
      }(&app_, &ended));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  clock_->advance(std::chrono::seconds(1));
  ASSERT_TRUE(eventually([&] { return state_->phase() == UpdatePhase::up_to_date(); }));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  // The check has ended and left its fall-back asleep, which holds the state while it runs:
  // the hold's end is the moment the fall-back has had its turn.
  ASSERT_TRUE(eventually([&] { return ended.load(); }));
  const long held = state_.use_count();
  state_->set_phase(UpdatePhase::checking());
  state_->set_phase(UpdatePhase::up_to_date());
  const auto published = published_phases();
  clock_->advance(std::chrono::seconds(6));
  ASSERT_TRUE(eventually([&] { return state_.use_count() < held; }));
  EXPECT_EQ(state_->phase(), UpdatePhase::up_to_date());
  EXPECT_EQ(published_phases(), published) << "the fall-back published a phase of its own";
}

TEST_F(UserCheck, ASecondRequestWhileOneRunsOnlyPublishes) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> entered{false};
  script_->before_check = [&entered, released] {
    entered = true;
    released.wait();
  };
  runtime_.spawn(run_user_update_check(&app_));
  ASSERT_TRUE(eventually([&] { return entered.load(); }));
  runtime_.block_on(run_user_update_check(&app_));  // returns at once
  EXPECT_EQ(state_->attention(), 2u);
  EXPECT_EQ(published_phases(), (std::vector<std::string>{"checking", "checking"}));
  release.set_value();
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  clock_->advance(std::chrono::seconds(1));
  ASSERT_TRUE(eventually([&] { return state_->phase() == UpdatePhase::up_to_date(); }));
  EXPECT_EQ(script_->check_count, 1);
}

TEST_F(UserCheck, AFailedCheckKeepsAPendingUpdateOfferedElseShowsWhy) {
  struct Case {
    bool pending;
    UpdatePhase expected;
  };
  const Case cases[] = {
      {true, UpdatePhase::available("0.3.0", "Notes")},
      {false, UpdatePhase::check_failed(std::string(kCheckUnreachable))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pending);
    state_->set_pending(c.pending ? std::optional(offer("0.3.0", "Notes")) : std::nullopt);
    {
      std::lock_guard lock(script_->mutex);
      script_->checks = {tev::fail(std::string("connection timed out"))};
    }
    runtime_.spawn(run_user_update_check(&app_));
    ASSERT_TRUE(clock_->wait_for_sleepers(1));
    clock_->advance(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return state_->phase() == c.expected; }));
    EXPECT_EQ(state_->pending().has_value(), c.pending);
  }
}

TEST_F(UserCheck, AnUpdateFoundIsOfferedWithItsNotesOrNullForBlankNotes) {
  {
    std::lock_guard lock(script_->mutex);
    script_->checks = {std::optional(offer("0.3.0", "  \n"))};
  }
  runtime_.spawn(run_user_update_check(&app_));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  clock_->advance(std::chrono::seconds(1));
  ASSERT_TRUE(eventually([&] {
    const auto phases = published_phases();
    return !phases.empty() && phases.back() == "available";
  }));
  EXPECT_EQ(state_->phase(), UpdatePhase::available("0.3.0", std::nullopt));
  EXPECT_EQ(app_.emitted().back().payload["notes"], nullptr);
  ASSERT_TRUE(state_->pending());
  EXPECT_EQ(state_->pending()->version, "0.3.0");
}

using BackgroundCheck = UpdaterFixture;

TEST_F(BackgroundCheck, ChecksAfterTwentySecondsThenEveryFourHours) {
  {
    std::lock_guard lock(script_->mutex);
    script_->checks = {std::optional(offer("0.3.0")),
                       std::optional<tev::update::UpdateDescriptor>(),
                       tev::fail(std::string("offline"))};
  }
  state_->set_phase(UpdatePhase::available("0.2.99", std::nullopt));
  runtime_.spawn(run_background_update_checks(&app_));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  clock_->advance(std::chrono::seconds(19));
  EXPECT_EQ(script_->check_count, 0);
  clock_->advance(std::chrono::seconds(1));
  ASSERT_TRUE(
      eventually([&] { return state_->phase() == UpdatePhase::available("0.3.0", std::nullopt); }));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  // Nothing newer now: idle, the pending update gone.
  clock_->advance(std::chrono::seconds(14'400));
  ASSERT_TRUE(eventually([&] { return state_->phase() == UpdatePhase::idle(); }));
  EXPECT_FALSE(state_->pending());
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  // A failing background check changes and publishes nothing.
  const auto published = published_phases().size();
  state_->set_phase(UpdatePhase::check_failed("earlier"));
  clock_->advance(std::chrono::seconds(14'400));
  ASSERT_TRUE(eventually([&] { return script_->check_count == 3; }));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  EXPECT_EQ(state_->phase(), UpdatePhase::check_failed("earlier"));
  EXPECT_EQ(published_phases().size(), published);
  EXPECT_EQ(published_phases(), (std::vector<std::string>{"available", "idle"}));
}

TEST_F(BackgroundCheck, AFailedInstallStaysShownForTheSameVersionOnly) {
  {
    std::lock_guard lock(script_->mutex);
    script_->checks = {std::optional(offer("0.3.0")), std::optional(offer("0.3.1"))};
  }
  state_->set_phase(UpdatePhase::failed("0.3.0", "no"));
  runtime_.spawn(run_background_update_checks(&app_));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  clock_->advance(std::chrono::seconds(20));
  ASSERT_TRUE(eventually([&] { return script_->check_count == 1; }));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  EXPECT_EQ(state_->phase(), UpdatePhase::failed("0.3.0", "no"));
  clock_->advance(std::chrono::seconds(14'400));
  ASSERT_TRUE(
      eventually([&] { return state_->phase() == UpdatePhase::available("0.3.1", std::nullopt); }));
}

}  // namespace
}  // namespace tev_desktop_lib::updater
