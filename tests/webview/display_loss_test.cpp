// The exit steps when the display goes, on the real shell under Xvfb: whichever thread finds the
// display gone (the main thread, or another one that touched it last), before or while the
// steps run, they run to their end before that thread lets the toolkit end the process, and
// the shell's own exit does not run them again. Each case makes the thread that finds the loss
// call it itself, so the order is the test's, not the scheduler's.
#include "platform/webview/linux/gtk_shell.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tev::webview::AppHandle;
using tev::webview::RunEvent;
using tev::webview::RunEventKind;
using tev::webview::linux_gtk::GtkShell;

// The shell's log lines, for the moment a thread has begun to wait.
class HeardLines final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  [[nodiscard]] bool heard(const std::string& part) {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    lines_.emplace_back(message.payload.begin(), message.payload.end());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;  // under the base sink's mutex
};

// One pass of the exit steps: the thread it ran on, and how deep in another pass it began.
struct Pass {
  std::thread::id thread;
  int depth = 0;
};

class DisplayLoss : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  void SetUp() override {
    lines_ = std::make_shared<HeardLines>();
    spdlog::default_logger()->sinks().push_back(lines_);
    shell_ = std::make_unique<GtkShell>(tev::webview::ShellConfig{},
                                        std::vector<std::unique_ptr<tev::webview::Plugin>>{},
                                        tev::webview::CommandDispatch{});
  }
  void TearDown() override {
    shell_.reset();
    auto& sinks = spdlog::default_logger()->sinks();
    std::erase(sinks, std::static_pointer_cast<spdlog::sinks::sink>(lines_));
  }

  // Runs the shell: `on_ready` on the main thread before its loop, then an exit; `during` inside
  // each pass of the exit steps. The passes, in the order they began.
  std::vector<Pass> run(const std::function<void(GtkShell&)>& on_ready,
                        const std::function<void(GtkShell&, int depth)>& during) {
    std::mutex mutex;
    std::vector<Pass> passes;
    std::atomic<int> depth{0};
    shell_->run([&](AppHandle& app, const RunEvent& event) {
      if (event.kind == RunEventKind::Ready) {
        if (on_ready) on_ready(*shell_);
        app.exit(0);
      } else if (event.kind == RunEventKind::Exit) {
        const int mine = ++depth;
        {
          std::lock_guard lock(mutex);
          passes.push_back({std::this_thread::get_id(), mine - 1});
        }
        if (during) during(*shell_, mine);
        --depth;
      }
    });
    return passes;
  }

  // Waits (at most 20 s) until the shell has logged `part`.
  bool hears(const std::string& part) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!lines_->heard(part)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  std::shared_ptr<HeardLines> lines_;
  std::unique_ptr<GtkShell> shell_;
};

// Another thread finds the display gone while the main thread runs the steps at a quit: it
// waits until they have ended, and they run once.
TEST_F(DisplayLoss, AnotherThreadWaitsForTheStepsTheMainThreadRuns) {
  const auto main_thread = std::this_thread::get_id();
  std::atomic<bool> other_returned{false};
  bool returned_before_the_steps_ended = true;
  std::thread other;
  const auto passes = run(nullptr, [&](GtkShell& shell, int) {
    if (other.joinable()) return;  // a second pass: counted below
    other = std::thread([&] {
      shell.display_lost();
      other_returned = true;
    });
    ASSERT_TRUE(hears("waiting for them")) << "the other thread waits for the steps";
    // The steps go on for a while after the loss was found; the other thread is still held.
    std::this_thread::sleep_for(50ms);
    returned_before_the_steps_ended = other_returned.load();
  });
  other.join();
  EXPECT_FALSE(returned_before_the_steps_ended) << "the process would end in the steps";
  EXPECT_TRUE(other_returned);
  ASSERT_EQ(passes.size(), 1u);
  EXPECT_EQ(passes[0].thread, main_thread);
  EXPECT_FALSE(lines_->heard("did not end within")) << "woken when the steps ended";
}

// The main thread finds the display gone inside its own steps (they touched it): it cannot wait
// for itself, so the steps run again there, inside the first pass, and end before it returns.
TEST_F(DisplayLoss, TheMainThreadFindingItInsideItsStepsRunsThemAgain) {
  const auto main_thread = std::this_thread::get_id();
  const auto passes = run(nullptr, [&](GtkShell& shell, int depth) {
    if (depth == 1) shell.display_lost();
  });
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_EQ(passes[0].thread, main_thread);
  EXPECT_EQ(passes[1].thread, main_thread);
  EXPECT_EQ(passes[1].depth, 1) << "the second pass runs inside the first";
}

// Before any quit, the display is found gone by another thread, or by the main thread: the steps
// run on that thread, once; the shell's own exit later leaves them be.
TEST_F(DisplayLoss, TheThreadThatFindsItFirstRunsTheStepsOnce) {
  for (const bool on_main : {false, true}) {
    SCOPED_TRACE(on_main ? "the main thread" : "another thread");
    if (on_main) {  // a fresh shell for the second pass
      TearDown();
      SetUp();
    }
    std::thread::id finder;
    const auto passes = run(
        [&](GtkShell& shell) {
          if (on_main) {
            finder = std::this_thread::get_id();
            shell.display_lost();
            return;
          }
          std::thread other([&] {
            finder = std::this_thread::get_id();
            shell.display_lost();
          });
          other.join();
        },
        nullptr);
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0].thread, finder);
    EXPECT_TRUE(lines_->heard("the display is gone; ending now"));
  }
}

}  // namespace
