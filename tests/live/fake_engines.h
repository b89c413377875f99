#pragma once

// Small stand-ins of the speech layers' shapes and a scheduler on a manual clock, so that the
// engines' timing rules run without decoding.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "audio/live/live_backend.h"
#include "platform/speech/speech.h"

namespace TevAudio::testing_support {

class ManualScheduler final : public LiveScheduler {
 public:
  void async(std::function<void()> task) override { after(0, std::move(task)); }
  void after(double seconds, std::function<void()> task) override {
    tasks_.push_back({now_ + std::max(seconds, 0.0), order_++, std::move(task)});
  }
  double now() override { return now_; }

  // Runs every task due by now + seconds in time order, moving the clock along.
  void advance(double seconds) {
    const double until = now_ + seconds;
    while (true) {
      auto it = std::min_element(tasks_.begin(), tasks_.end(), [](const Task& a, const Task& b) {
        return a.due < b.due || (a.due == b.due && a.order < b.order);
      });
      if (it == tasks_.end() || it->due > until) break;
      now_ = std::max(now_, it->due);
      auto task = std::move(it->task);
      tasks_.erase(it);
      task();
    }
    now_ = until;
  }
  void runReady() { advance(0); }
  // Drops the tasks never run. They may hold engines that hold this scheduler, so a test ends
  // with this to let both go.
  void discard() {
    auto dropped = std::move(tasks_);
    tasks_.clear();
  }

 private:
  struct Task {
    double due;
    long order;
    std::function<void()> task;
  };
  double now_ = 1000;
  long order_ = 0;
  std::vector<Task> tasks_;
};

// A recognizer whose requests record what they got; the test answers for them.
class FakeRecognizer final : public tev::speech::Recognizer {
 public:
  struct Task final : tev::speech::RecognitionTask {
    tev::speech::RecognitionHandler handler;
    std::vector<float> audio;
    bool ended = false;
    bool cancelled = false;
    void append(std::span<const float> samples) override {
      audio.insert(audio.end(), samples.begin(), samples.end());
    }
    void end_audio() override { ended = true; }
    void cancel() override { cancelled = true; }

    void result(const std::string& text, bool isFinal,
                std::vector<tev::speech::WordSegment> segments = {}) {
      tev::speech::RecognitionResult r{{text, std::move(segments)}, isFinal};
      handler(&r, nullptr);
    }
    void error(const std::string& domain, int code) {
      tev::speech::RecognitionError e{domain, code, "it broke"};
      handler(nullptr, &e);
    }
  };

  std::shared_ptr<tev::speech::RecognitionTask> start_task(
      tev::speech::RecognitionHandler handler) override {
    auto task = std::make_shared<Task>();
    task->handler = std::move(handler);
    tasks->push_back(task);
    return task;
  }

  std::shared_ptr<std::vector<std::shared_ptr<Task>>> tasks =
      std::make_shared<std::vector<std::shared_ptr<Task>>>();
};

// An analyzer stream driven by the test through its callbacks.
class FakeAnalyzer final : public tev::speech::AnalyzerStream {
 public:
  struct Shared {
    tev::speech::AnalyzerCallbacks callbacks;
    std::vector<int16_t> audio;
    bool finished = false;
    bool cancelled = false;
    bool ended = false;
    void end(tev::speech::AnalyzerCallbacks::End how, const std::string& message = "") {
      if (ended) return;
      ended = true;
      callbacks.on_end(how, message);
    }
  };
  explicit FakeAnalyzer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  void append(std::span<const int16_t> samples) override {
    shared_->audio.insert(shared_->audio.end(), samples.begin(), samples.end());
  }
  void finish_input() override { shared_->finished = true; }
  void cancel() override {
    shared_->cancelled = true;
    shared_->end(tev::speech::AnalyzerCallbacks::End::Cancelled);
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace TevAudio::testing_support
