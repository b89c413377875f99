#include "security/link_policy.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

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
