// What the sound server delivered of a source, and when. parec records the source beside the
// engine, and this process reads its output as it comes and stamps every read with the clock: a
// stretch the server delivered nothing for (it stalled, or dropped what it could not keep up
// with) shows as the deliveries falling behind the clock, which the samples alone would hide.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tev::test {

class DeliveryReference {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr double kRate = 48'000;
  // Deliveries run late by the server's scheduling; the quickest of this long a stretch is taken.
  static constexpr double kWindowSeconds = 0.5;

  explicit DeliveryReference(const std::string& device) {
    int fds[2];
    if (pipe(fds) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      const std::string command = "exec parec --device=" + device +
                                  " --raw --format=float32le --channels=1 --rate=48000 "
                                  "--latency-msec=10 2>/dev/null";
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] { read(fd); });
  }
  ~DeliveryReference() { stop(); }
  DeliveryReference(const DeliveryReference&) = delete;
  DeliveryReference& operator=(const DeliveryReference&) = delete;

  // Ends the recording; the reads stay.
  void stop() {
    if (child_ > 0) {
      kill(child_, SIGTERM);
      waitpid(child_, nullptr, 0);
      child_ = -1;
    }
    if (reader_.joinable()) reader_.join();
  }

  // Waits up to `limit` for the first audio: a busy machine can take tenths of a second to start
  // the recorder and connect it, and nothing before it is known.
  bool waitUntilDelivering(std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    while (!delivering_.load() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return delivering_.load();
  }

  // What was delivered, 48 kHz mono.
  const std::vector<float>& samples() const { return samples_; }

  // Seconds of audio the server did not deliver between two moments (while it recorded).
  double missingBetween(Clock::time_point from, Clock::time_point to) const {
    return std::max(0.0, quickestLag(to) - quickestLag(from));
  }

  // About when sample `index` was captured: where the count of samples puts it, later by what
  // the server had failed to deliver by then.
  Clock::time_point capturedAt(size_t index) const {
    if (reads_.empty()) return Clock::time_point{};
    auto read = std::upper_bound(reads_.begin(), reads_.end(), static_cast<int64_t>(index),
                                 [](int64_t i, const Read& r) { return i < r.frames; });
    if (read == reads_.end()) --read;
    return first() + seconds(static_cast<double>(index) / kRate + quickestLag(read->at));
  }

 private:
  struct Read {
    Clock::time_point at;
    int64_t frames;  // delivered by the end of this read
  };

  static Clock::duration seconds(double value) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
  }

  // When the first sample was captured, taking its read as delivered the moment it was made.
  Clock::time_point first() const {
    return reads_.front().at - seconds(static_cast<double>(reads_.front().frames) / kRate);
  }

  // How far behind the clock the deliveries were at their quickest in the window from `at`.
  double quickestLag(Clock::time_point at) const {
    if (reads_.empty()) return 0;
    const auto lag = [this](const Read& read) {
      return std::chrono::duration<double>(read.at - first()).count() -
             static_cast<double>(read.frames) / kRate;
    };
    auto read = std::lower_bound(reads_.begin(), reads_.end(), at,
                                 [](const Read& r, Clock::time_point t) { return r.at < t; });
    if (read == reads_.end()) return lag(reads_.back());
    double quickest = lag(*read);
    for (const auto end = read->at + seconds(kWindowSeconds);
         read != reads_.end() && read->at <= end; ++read) {
      quickest = std::min(quickest, lag(*read));
    }
    return quickest;
  }

  void read(int fd) {
    std::vector<char> buffer(1 << 16);
    std::string partial;
    while (true) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n <= 0) break;
      const auto now = Clock::now();
      partial.append(buffer.data(), static_cast<size_t>(n));
      const size_t whole = partial.size() / sizeof(float);
      const size_t at = samples_.size();
      samples_.resize(at + whole);
      std::memcpy(samples_.data() + at, partial.data(), whole * sizeof(float));
      partial.erase(0, whole * sizeof(float));
      reads_.push_back({now, static_cast<int64_t>(samples_.size())});
      if (whole > 0) delivering_ = true;
    }
    close(fd);
  }

  pid_t child_ = -1;
  std::thread reader_;
  std::atomic<bool> delivering_{false};
  std::vector<float> samples_;  // the reader's until stop
  std::vector<Read> reads_;     // the reader's until stop
};

}  // namespace tev::test
