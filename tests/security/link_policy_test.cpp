#include "security/link_policy.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/logging.h"
#include "platform/webview/fake/fake_app_handle.h"
#include "platform/webview/link_opener.h"

namespace {

namespace webview = tev::webview;
using tev_desktop_lib::security::on_navigation;
using tev_desktop_lib::security::on_new_window;

class LinkPolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.manage(std::make_shared<webview::LinkOpener>(
        webview::LinkOpener{[this](const std::string& uri) -> tev::Result<void, std::string> {
                              opened_.push_back(uri);
                              if (opener_fails_) return tev::fail(std::string("no handler for it"));
                              return {};
                            },
                            nullptr}));
    logger_ = tev_desktop_lib::lib::logger("tev_desktop_lib::security");
    logger_->sinks().push_back(lines_);
  }
  void TearDown() override { logger_->sinks().pop_back(); }

  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& message : lines_->last_raw()) {
      if (message.level == spdlog::level::warn)
        out.emplace_back(message.payload.begin(), message.payload.end());
    }
    return out;
  }

  webview::FakeAppHandle app_;
  std::vector<std::string> opened_;
  bool opener_fails_ = false;
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> lines_ =
      std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
};

TEST_F(LinkPolicy, NavigationStaysOnTheAppPagesAndWebAddressesGoToTheDesktop) {
  struct Case {
    const char* url;
    bool allowed;
    const char* opened;   // nullptr: nothing opens
    const char* warning;  // nullptr: no warning
  };
  const Case cases[] = {
      {"tev://localhost/index.html", true, nullptr, nullptr},
      {"tev://localhost:1234/meetings/x?a=b#c", true, nullptr, nullptr},
      {"https://example.com/a?b=c", false, "https://example.com/a?b=c", nullptr},
      {"http://example.com/", false, "http://example.com/", nullptr},
      {"HTTPS://Example.com/Path", false, "https://Example.com/Path", nullptr},
      {"mailto:someone@example.com", false, "mailto:someone@example.com", nullptr},
      {"file:///etc/passwd", false, nullptr, "blocked a link with the file scheme"},
      {"data:text/html,<p>x</p>", false, nullptr, "blocked a link with the data scheme"},
      {"tevlumen://callback?code=x", false, nullptr, "blocked a link with the tevlumen scheme"},
      {"javascript:alert(1)", false, nullptr, "blocked a link with the javascript scheme"},
      // The app scheme on another host, or with user info, is somebody else's page.
      {"tev://evil/index.html", false, nullptr, "blocked a link with the tev scheme"},
      {"tev://user@localhost/index.html", false, nullptr, "blocked a link with the tev scheme"},
      {"no scheme at all", false, nullptr, "blocked a link with the  scheme"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    opened_.clear();
    lines_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    logger_->sinks().back() = lines_;
    EXPECT_EQ(on_navigation(app_, c.url), c.allowed);
    EXPECT_EQ(opened_, c.opened ? std::vector<std::string>{c.opened} : std::vector<std::string>{});
    EXPECT_EQ(warnings(),
              c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
  }
}

TEST_F(LinkPolicy, NewWindowsNeverOpenAndWebAddressesGoToTheDesktop) {
  on_new_window(app_, "https://example.com/doc");
  on_new_window(app_, "tev://localhost/index.html");
  EXPECT_EQ(opened_, std::vector<std::string>{"https://example.com/doc"});
  EXPECT_EQ(warnings(), std::vector<std::string>{"blocked a link with the tev scheme"});
}

TEST_F(LinkPolicy, AFailedOpenIsLoggedAndTheNavigationStillRefused) {
  opener_fails_ = true;
  EXPECT_FALSE(on_navigation(app_, "https://example.com/"));
  EXPECT_EQ(warnings(),
            std::vector<std::string>{"could not open an external link: no handler for it"});
}

}  // namespace

namespace {

using tev_desktop_lib::security::MainWindowRequest;
using tev_desktop_lib::security::MainWindowTemplate;
using tev_desktop_lib::security::show_main_window;
using tev_desktop_lib::security::show_main_window_at;

// The person closed the main window; whatever brings it forward makes it again, on the page it
// was asked for, and an open window is only brought forward and told where to go.
TEST(MainWindow, ComesBackWhenClosedAndOpenWindowsAreToldWhereToGo) {
  using Strings = std::vector<std::string>;
  struct Case {
    const char* name;
    bool open;
    std::function<void(webview::AppHandle&)> bring;
    Strings operations;
    std::string created_url;  // empty: nothing created
    std::string navigated;    // empty: no "app://navigate"
  };
  const Case cases[] = {
      {"closed, brought forward",
       false,
       [](auto& app) { show_main_window(app); },
       {"create main", "show main"},
       "index.html",
       ""},
      {"closed, brought forward by a later launch",
       false,
       [](auto& app) {
         show_main_window(app, MainWindowRequest{"token-1", {}, {}});
       },
       {"create main", "activate main token-1"},
       "index.html",
       ""},
      {"closed, asked for the recording page",
       false,
       [](auto& app) { show_main_window_at(app, "/record"); },
       {"create main", "show main"},
       "/record",
       ""},
      {"open, asked for the recording page",
       true,
       [](auto& app) { show_main_window_at(app, "/record"); },
       {"show main"},
       "",
       "/record"},
      {"open, brought forward",
       true,
       [](auto& app) { show_main_window(app); },
       {"show main"},
       "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    webview::FakeAppHandle app;
    webview::WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.width = 1280;
    app.manage(std::make_shared<MainWindowTemplate>(MainWindowTemplate{main}));
    if (c.open) app.add_window("main");
    c.bring(app);
    app.run_posted();
    EXPECT_EQ(app.window_operations(), c.operations);
    const auto created = app.created_windows();
    if (c.created_url.empty()) {
      EXPECT_TRUE(created.empty());
    } else {
      ASSERT_EQ(created.size(), 1u);
      EXPECT_EQ(created[0].url, c.created_url);
      EXPECT_EQ(created[0].width, 1280) << "made from the configuration";
    }
    const auto emitted = app.emitted();
    if (c.navigated.empty()) {
      EXPECT_TRUE(emitted.empty());
    } else {
      ASSERT_EQ(emitted.size(), 1u);
      EXPECT_EQ(emitted[0].target, "main");
      EXPECT_EQ(emitted[0].event, "app://navigate");
      EXPECT_EQ(emitted[0].payload, c.navigated);
    }
  }
}

}  // namespace
