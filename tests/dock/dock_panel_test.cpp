#include "dock/dock_panel.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <string>
#include <vector>

#include "dock/dock_commands.h"
#include "dock/dock_control.h"
#include "lib/dispatch.h"
#include "lib/logging.h"
#include "platform/runtime/runtime.h"
#include "platform/webview/fake/fake_app_handle.h"
#include "platform/webview/panels.h"

namespace tev_desktop_lib::dock {
namespace {

using nlohmann::json;
using tev::webview::FakeAppHandle;
using tev::webview::MonitorChoice;
using tev::webview::ScreenRect;
using Strings = std::vector<std::string>;

constexpr ScreenRect kScreen{0, 0, 1280, 800, 1};
constexpr ScreenRect kRightScreen{1280, 0, 1920, 1080, 1};

// An application with a main window, the panel plugin and the dock's state, as at run time.
class DockTest : public ::testing::Test {
 protected:
  DockTest() {
    app_.add_window("main");
    EXPECT_TRUE(tev::webview::PanelPlugin().initialize(app_).has_value());
    app_.manage(state_);
  }

  // The window operations since the last call.
  Strings operations() {
    const Strings all = app_.window_operations();
    Strings fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }

  std::size_t expanded_events() {
    std::size_t count = 0;
    for (const auto& event : app_.emitted()) {
      if (event.target == "dock" && event.event == "dock://expanded" && event.payload == false) {
        ++count;
      }
    }
    return count;
  }

  FakeAppHandle app_;
  std::shared_ptr<lib::DockState> state_ = std::make_shared<lib::DockState>();
  std::size_t seen_ = 0;
};

TEST_F(DockTest, FirstShowCreatesAFloatingPanelAndLaterShowsReuseIt) {
  app_.set_work_area(MonitorChoice::UnderPointer, kScreen);
  create_dock_panel(app_, DockSize::Collapsed);

  const auto created = app_.created_windows();
  ASSERT_EQ(created.size(), 1u);
  const auto& dock = created[0];
  EXPECT_EQ(dock.label, "dock");
  EXPECT_EQ(dock.url, "dock.html");
  EXPECT_EQ(dock.title, "Tev recorder");
  EXPECT_EQ(std::pair(dock.width, dock.height), std::pair(300, 72));
  EXPECT_EQ(std::pair(dock.x, dock.y), std::pair(std::optional(980), std::optional(0)));
  EXPECT_FALSE(dock.resizable);
  EXPECT_FALSE(dock.visible) << "shown only once it is a panel and sized";
  EXPECT_FALSE(dock.decorations);
  EXPECT_FALSE(dock.focus);
  EXPECT_TRUE(dock.transparent);
  EXPECT_TRUE(dock.always_on_top);
  EXPECT_TRUE(dock.visible_on_all_workspaces);
  EXPECT_TRUE(dock.skip_taskbar);
  EXPECT_EQ(operations(),
            (Strings{"create dock", "panel-non-activating dock", "size dock 300x72",
                     "move dock 980,0", "panel-front dock", "panel-show dock"}));
  EXPECT_EQ(expanded_events(), 1u);

  // Showing it again re-sizes it and tells the page again; there is never a second window.
  create_dock_panel(app_, DockSize::Notice);
  EXPECT_EQ(app_.created_windows().size(), 1u);
  EXPECT_EQ(operations(), (Strings{"size dock 412x96", "move dock 868,0", "panel-front dock",
                                   "panel-show dock"}));
  EXPECT_EQ(expanded_events(), 2u);
}

TEST_F(DockTest, WithoutMonitorInformationTheFallbackCornerIsUsed) {
  struct Case {
    DockSize size;
    Strings placed;
  };
  const Case cases[] = {
      {DockSize::Collapsed, {"size dock 300x72", "move dock 1140,25"}},
      {DockSize::Notice, {"size dock 412x96", "move dock 1028,25"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.size));
    FakeAppHandle app;
    app.add_window("main");
    ASSERT_TRUE(tev::webview::PanelPlugin().initialize(app).has_value());
    app.manage(std::make_shared<lib::DockState>());
    create_dock_panel(app, c.size);
    ASSERT_EQ(app.created_windows().size(), 1u);
    EXPECT_EQ(std::pair(app.created_windows()[0].x, app.created_windows()[0].y),
              std::pair(std::optional(1140), std::optional(25)));
    const Strings ops = app.window_operations();
    ASSERT_GE(ops.size(), 4u);
    EXPECT_EQ(Strings(ops.begin() + 2, ops.begin() + 4), c.placed);
  }
}

TEST_F(DockTest, ADockThatCannotRefuseTheFocusIsStillShownAndSaysWhy) {
  const auto lines = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  const auto logger = lib::logger("tev_desktop_lib::dock");
  logger->sinks().push_back(lines);
  app_.set_non_activating_error("the display server gives every window it clicks the focus");
  create_dock_panel(app_, DockSize::Collapsed);
  logger->sinks().pop_back();
  EXPECT_EQ(operations(),
            (Strings{"create dock", "panel-non-activating dock", "size dock 300x72",
                     "move dock 1140,25", "panel-front dock", "panel-show dock"}));
  std::vector<std::string> warnings;
  for (const auto& message : lines->last_raw()) {
    if (message.level == spdlog::level::warn) {
      warnings.emplace_back(message.payload.begin(), message.payload.end());
    }
  }
  EXPECT_EQ(warnings, (Strings{"could not make the dock non-activating: the display server gives "
                               "every window it clicks the focus"}));
}

TEST_F(DockTest, AFailedConversionShowsNothingAndLeavesTheWindowSizedButHidden) {
  app_.set_panel_error("the window has no native handle");
  create_dock_panel(app_, DockSize::Collapsed);
  EXPECT_EQ(operations(), (Strings{"create dock"}));
  EXPECT_EQ(expanded_events(), 0u);
  EXPECT_EQ(dock_panel(app_), nullptr);

  // The window was left behind: a later show sizes it and tells the page, but cannot show it.
  app_.set_panel_error(std::nullopt);
  create_dock_panel(app_, DockSize::Collapsed);
  EXPECT_EQ(operations(), (Strings{"size dock 300x72", "move dock 1140,25"}));
  EXPECT_EQ(expanded_events(), 1u);
  EXPECT_EQ(app_.created_windows().size(), 1u);
}

TEST_F(DockTest, TheDockBelongsOnTheMonitorUnderThePointerOrItsOwn) {
  struct Case {
    const char* name;
    std::optional<ScreenRect> pointer;
    std::optional<ScreenRect> of_dock;
    std::optional<ScreenRect> primary;
    DockSize size;
    std::string placed;
  };
  const ScreenRect doubled{0, 0, 2560, 1600, 2};
  const Case cases[] = {
      {"notice under the pointer", kRightScreen, kScreen, kScreen, DockSize::Notice,
       "move dock 2788,0"},
      {"pointer outside every monitor", std::nullopt, kRightScreen, kScreen, DockSize::Notice,
       "move dock 2788,0"},
      {"neither: the primary monitor", std::nullopt, std::nullopt, kScreen, DockSize::Notice,
       "move dock 868,0"},
      {"scale 2 halves the work area", doubled, std::nullopt, std::nullopt, DockSize::Notice,
       "move dock 868,0"},
      // The dock was dragged off every monitor: it is pulled back inside its own.
      {"collapse clamps to the dock's monitor", kRightScreen, kScreen, std::nullopt,
       DockSize::Collapsed, "move dock 980,728"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAppHandle app;
    app.add_window("main");
    app.add_window("dock");
    app.set_window_frame("dock", {5000, 5000, 300, 72, 1});
    app.set_work_area(MonitorChoice::UnderPointer, c.pointer);
    app.set_work_area(MonitorChoice::OfWindow, c.of_dock, "dock");
    app.set_work_area(MonitorChoice::OfWindow, kScreen, "main");
    app.set_work_area(MonitorChoice::Primary, c.primary);
    lib::DockState state;
    dock_resize(app, state, c.size);
    const Strings ops = app.window_operations();
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[1], c.placed);
  }
}

TEST_F(DockTest, TheStateKeepsTheCornerAcrossResizes) {
  app_.set_work_area(MonitorChoice::OfWindow, kScreen, "dock");
  create_dock_panel(app_, DockSize::Notice);
  EXPECT_FALSE(state_->anchor()) << "a notice neither reads nor stores the corner";
  app_.set_window_frame("dock", {400, 300, 412, 96, 1});  // the person dragged it
  operations();
  dock_resize(app_, *state_, DockSize::Expanded);
  EXPECT_EQ(state_->anchor(), (lib::DockAnchor{812, 300}));
  EXPECT_EQ(operations(), (Strings{"size dock 600x470", "move dock 212,300"}));
  // A failed geometry read uses the stored corner.
  app_.set_frame_reads_fail(true);
  dock_resize(app_, *state_, DockSize::Collapsed);
  EXPECT_EQ(operations(), (Strings{"size dock 300x72", "move dock 512,300"}));
  EXPECT_EQ(state_->anchor(), (lib::DockAnchor{812, 300}));
}

TEST_F(DockTest, TheRecorderShowsAndHidesThroughTheMainThread) {
  auto control = make_dock_control(app_);
  control->show();
  EXPECT_TRUE(operations().empty()) << "nothing happens off the main thread";
  app_.run_posted();
  EXPECT_EQ(operations().back(), "panel-show dock");
  control->hide();
  control->hide();
  app_.run_posted();
  EXPECT_EQ(operations(), (Strings{"panel-hide dock", "panel-hide dock"}));
}

class DockCommandsTest : public DockTest {
 protected:
  DockCommandsTest() { register_dock_commands(table_); }

  // Answers a call from the dock's window; the commands are synchronous.
  std::pair<bool, json> call(std::string command, json args = json::object()) {
    std::optional<std::pair<bool, json>> answer;
    tev::webview::InvokeRequest request;
    request.command = std::move(command);
    request.args = std::move(args);
    request.window_label = "dock";
    auto reply = std::make_shared<tev::webview::InvokeReply>(
        [&answer](bool ok, json value) { answer.emplace(ok, std::move(value)); });
    EXPECT_TRUE(table_.dispatch(app_, request, reply));
    EXPECT_TRUE(answer.has_value()) << "answered before dispatch returns";
    return answer.value_or(std::pair(false, json()));
  }

  tev::runtime::Runtime runtime_{1, 1};
  lib::CommandTable table_{runtime_};
};

TEST_F(DockCommandsTest, BeforeTheDockExistsNothingChanges) {
  EXPECT_EQ(call("dock_set_expanded", {{"expanded", true}}), std::pair(true, json()));
  EXPECT_EQ(call("dock_hide"), std::pair(true, json()));
  EXPECT_TRUE(operations().empty());
  EXPECT_FALSE(state_->anchor());
}

TEST_F(DockCommandsTest, ExpandAndCollapseAroundTheTopRightCorner) {
  app_.set_work_area(MonitorChoice::OfWindow, kScreen, "dock");
  create_dock_panel(app_, DockSize::Collapsed);
  app_.set_window_frame("dock", {900, 100, 300, 72, 1});
  operations();
  EXPECT_EQ(call("dock_set_expanded", {{"expanded", true}}), std::pair(true, json()));
  EXPECT_EQ(call("dock_set_expanded", {{"expanded", false}}), std::pair(true, json()));
  EXPECT_EQ(operations(), (Strings{"size dock 600x470", "move dock 600,100", "size dock 300x72",
                                   "move dock 900,100"}));
  // A bad argument is the dispatch's argument error, and the dock stays as it is.
  for (const json& args : {json::object(), json{{"expanded", "true"}}, json{{"expanded", 1}}}) {
    SCOPED_TRACE(args.dump());
    EXPECT_FALSE(call("dock_set_expanded", args).first);
  }
  EXPECT_TRUE(operations().empty());

  EXPECT_EQ(call("dock_hide"), std::pair(true, json()));
  EXPECT_EQ(operations(), (Strings{"panel-hide dock"}));
}

TEST_F(DockCommandsTest, OpenNoteBringsTheMainWindowToTheRecordingPage) {
  EXPECT_EQ(call("dock_open_note"), std::pair(true, json()));
  EXPECT_EQ(operations(), (Strings{"show main"}));
  const auto events = app_.emitted();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "main");
  EXPECT_EQ(events[0].event, "app://navigate");
  EXPECT_EQ(events[0].payload, "/record");
}

}  // namespace
}  // namespace tev_desktop_lib::dock
