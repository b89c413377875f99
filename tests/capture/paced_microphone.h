// A microphone with a clock of its own that loses what nobody reads, as a device whose buffer
// overruns does: module-pipe-source on a pipe fed by a thread that makes 48 kHz audio at the
// pace of the host's clock and drops what the pipe cannot take. The pipe is its buffer (about
// 0.68 s): while the sound server stands still it keeps what came first and loses the rest.
// The audio is a steady 440 Hz tone with a marker (10 ms of 2 kHz in its place) every half
// second; the feed remembers which 10 ms pieces reached the pipe. PulseAudio only: PipeWire pulls
// a pipe at its graph's pace.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tev::test {

class PacedMicrophone {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kRate = 48'000;
  static constexpr int kPiece = 480;  // frames written at once: 10 ms, one atomic pipe write
  static constexpr double kMarkerEvery = 0.5;
  static constexpr double kMarkerPhase = 0.25;  // seconds after the start of each half second
  static constexpr int kPipeBytes = 131'072;
  static constexpr double kToneAmplitude = 0.25;
  static constexpr double kMarkerAmplitude = 0.5;
  static constexpr double kMarkerHz = 2'000;

  // Loads the source `name` on a pipe in `folder` and starts feeding it.
  PacedMicrophone(const std::filesystem::path& folder, const std::string& name) : name_(name) {
    const auto fifo = folder / (name + ".fifo");
    loaded_ =
        std::system(("pactl load-module module-pipe-source source_name=" + name + " file='" +
                     fifo.string() + "' format=float32le rate=48000 channels=1 >/dev/null 2>&1")
                        .c_str()) == 0;
    if (!loaded_) return;
    fd_ = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    pipeBytes_ = ::fcntl(fd_, F_SETPIPE_SZ, kPipeBytes);
    started_ = Clock::now();
    feeder_ = std::thread([this] { feed(); });
  }
  ~PacedMicrophone() {
    stop();
    if (loaded_) {
      static_cast<void>(std::system(
          ("pactl unload-module $(pactl list short modules | awk '/source_name=" + name_ +
           " / {print $1}') >/dev/null 2>&1")
              .c_str()));
    }
  }
  PacedMicrophone(const PacedMicrophone&) = delete;
  PacedMicrophone& operator=(const PacedMicrophone&) = delete;

  [[nodiscard]] bool running() const { return fd_ >= 0 && pipeBytes_ >= kPipeBytes; }
  // How long the pipe holds, in seconds of audio.
  [[nodiscard]] double bufferSeconds() const {
    return static_cast<double>(pipeBytes_) / sizeof(float) / kRate;
  }
  // When the feed's sample 0 was due.
  [[nodiscard]] Clock::time_point started() const { return started_; }
  // Seconds of the feed so far, and a wait until it has run `seconds`.
  [[nodiscard]] double seconds() const {
    return std::chrono::duration<double>(Clock::now() - started_).count();
  }
  void waitUntil(double seconds) const {
    std::this_thread::sleep_until(started_ + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(seconds)));
  }

  void stop() {
    stopping_ = true;
    if (feeder_.joinable()) feeder_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Whether each 10 ms piece of the feed reached the pipe; after stop().
  [[nodiscard]] const std::vector<bool>& kept() const { return kept_; }

  // The feed's seconds at which markers begin.
  static double markerAt(int index) { return kMarkerPhase + kMarkerEvery * index; }

 private:
  void feed() {
    std::vector<float> piece(kPiece);
    int64_t made = 0;
    const double markerFrames = 0.01 * kRate;
    while (!stopping_) {
      const double due = std::chrono::duration<double>(Clock::now() - started_).count() * kRate;
      while (static_cast<double>(made + kPiece) <= due) {
        for (int i = 0; i < kPiece; ++i) {
          const auto n = static_cast<double>(made + i);
          const double t = n / kRate;
          const double intoMarker = std::fmod(t - kMarkerPhase + 10 * kMarkerEvery, kMarkerEvery);
          const bool marker = t >= kMarkerPhase && intoMarker * kRate < markerFrames;
          piece[static_cast<size_t>(i)] =
              marker ? static_cast<float>(kMarkerAmplitude * std::sin(2 * M_PI * kMarkerHz * t))
                     : static_cast<float>(kToneAmplitude * std::sin(2 * M_PI * 440 * t));
        }
        // Writes of up to a pipe's atomic size go whole or not at all: a full pipe drops the
        // piece, as a device that overran drops what it captures next.
        const ssize_t written = ::write(fd_, piece.data(), piece.size() * sizeof(float));
        kept_.push_back(written == static_cast<ssize_t>(piece.size() * sizeof(float)));
        made += kPiece;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::string name_;
  bool loaded_ = false;
  int fd_ = -1;
  int pipeBytes_ = 0;
  Clock::time_point started_;
  std::atomic<bool> stopping_{false};
  std::thread feeder_;
  std::vector<bool> kept_;  // the feeder's until stop
};

}  // namespace tev::test
