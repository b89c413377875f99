// Browser sign-in whose return link arrives the way the desktop opens it: the application is
// started a second time with the link, hands it to the running instance through the
// single-instance socket and ends. This process plays the running instance (the fake web
// service, the real keyring, the hand-over listener); the second launches are the real binary.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <thread>

#include "deeplink/deep_link.h"
#include "platform/webview/fake/fake_app_handle.h"
#include "platform/webview/single_instance.h"
#include "tests/auth/account_fixture.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace tev_desktop_lib::auth {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kStartupToken = "launcher-token-7";

class LinkHandoverTest : public AccountFixture {
 protected:
  // Runs the application with `link` as a second launch; answers its exit status.
  int launch_with(const std::string& link) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      if (text.starts_with("XDG_RUNTIME_DIR=") || text.starts_with("DESKTOP_STARTUP_ID=") ||
          text.starts_with("XDG_ACTIVATION_TOKEN=")) {
        continue;
      }
      variables.emplace_back(text);
    }
    variables.push_back("XDG_RUNTIME_DIR=" + runtime_folder_.path().string());
    variables.push_back(std::string("DESKTOP_STARTUP_ID=") + kStartupToken);
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string program = TEV_APP_BINARY;
    std::string argument = link;
    char* argv[] = {program.data(), argument.data(), nullptr};

    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    for (int waited = 0; waited < 300; ++waited) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(100ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }

  // A runtime folder of this test only, so that no other instance of the application running
  // beside the test (the window tests) answers on the socket.
  tev::test::TempDir runtime_folder_;
};

TEST_F(LinkHandoverTest, BrowserSignInCompletesThroughALinkHandedOverByASecondLaunch) {
  tev::webview::FakeAppHandle app;
  app.add_window("main");
  std::promise<std::string> opened;
  options_.open_url = [&opened](const std::string& url) {
    opened.set_value(url);
    return true;
  };
  make_state();
  ASSERT_TRUE(app.manage<AuthState>(state_));

  // The running instance: hand-overs reach the main thread, then the deep-link handling.
  const auto socket =
      runtime_folder_.path() / tev::webview::single_instance_socket_name("ai.tevlumen.desktop");
  auto server =
      tev::webview::SingleInstanceServer::listen(socket, [&app](tev::webview::Handover handover) {
        app.post_to_main(
            [&app, handover = std::move(handover)] { deeplink::on_handover(app, handover); });
      });
  ASSERT_TRUE(server);

  auto attempt = std::async(
      std::launch::async, [this] { return runtime_.block_on(state_->browser_sign_in("google")); });
  // A failed check must not leave the attempt waiting out its ten minutes.
  const std::shared_ptr<void> cancel_on_exit(nullptr,
                                             [this](void*) { state_->cancel_browser_sign_in(); });
  auto opened_url = opened.get_future();
  ASSERT_EQ(opened_url.wait_for(30s), std::future_status::ready);

  // The browser goes through the provider's page, which sends it to the application's link.
  tev::http::Request page;
  page.url = opened_url.get();
  const std::string link = json::parse(service_->fetch(page).body).at("redirect");
  const std::string code = link.substr(link.find("&code=") + 6);

  // A link carrying another state is ignored; the sign-in keeps waiting.
  ASSERT_EQ(launch_with("tevlumen://oauth/callback?state=forged&code=" + code), 0);
  EXPECT_EQ(app.run_posted(), 1u);
  EXPECT_EQ(attempt.wait_for(500ms), std::future_status::timeout);
  EXPECT_TRUE(service_->requests("/auth/oauth/exchange").empty());

  ASSERT_EQ(launch_with(link), 0);
  EXPECT_EQ(app.run_posted(), 1u);
  ASSERT_EQ(attempt.wait_for(60s), std::future_status::ready);
  auto result = attempt.get();
  ASSERT_TRUE(result) << serialize_auth_error(result.error()).dump();
  EXPECT_EQ(result->profile.at("email"), "google.person@example.com");
  EXPECT_TRUE(stored_refresh().has_value());
  EXPECT_EQ(service_->requests("/auth/oauth/exchange").size(), 1u);

  // Each launch brought the main window forward with the launcher's token.
  const auto operations = app.window_operations();
  EXPECT_EQ(std::count(operations.begin(), operations.end(),
                       std::string("activate main ") + kStartupToken),
            2);
}

}  // namespace
}  // namespace tev_desktop_lib::auth
