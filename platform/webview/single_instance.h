#pragma once

// One running instance per user. The first launch listens on a unix socket in the user's
// runtime folder; a later launch hands its URL arguments and activation token over and ends.
// The listener accepts a hand-over only from a peer of its own uid (SO_PEERCRED). The running
// instance also holds a lock beside the socket for as long as it runs, so a launch that finds
// nobody listening while an instance still ends waits for it instead of starting beside it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/result.h"

namespace tev::webview {

struct Handover {
  std::vector<std::string> urls;
  std::optional<std::string> activation_token;
};

enum class SingleInstanceError {
  NoRuntimeFolder,  // no private runtime folder could be found or made
  Socket,           // creating, binding or listening failed
  HandoverFailed,   // an instance answers but did not take the hand-over
  StillEnding,      // an instance holds the lock without answering, past the wait
};

// "ai.tevlumen.desktop" -> "ai_tevlumen_desktop_si.sock"
[[nodiscard]] std::string single_instance_socket_name(std::string_view identifier);

// The socket's path: in $XDG_RUNTIME_DIR when that is a folder of this user closed to others,
// else in a 0700 folder of this user made under the temporary folder.
[[nodiscard]] Result<std::filesystem::path, SingleInstanceError> single_instance_socket_path(
    std::string_view identifier);

// The URL arguments of a command line: arguments with a scheme ("tevlumen:...", "https://...").
[[nodiscard]] std::vector<std::string> url_arguments(const std::vector<std::string>& arguments);

// The launcher's activation token, from XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID.
[[nodiscard]] std::optional<std::string> activation_token_from_environment();

[[nodiscard]] std::string encode_handover(const Handover& handover);
[[nodiscard]] std::optional<Handover> decode_handover(std::string_view text);

// The instance lock, taken by the first instance and held for as long as anyone keeps this
// object: the process keeps it until it really ends, after its exit handlers, so a new launch
// never starts beside an instance that is still ending. Closed on exec.
class InstanceLock {
 public:
  explicit InstanceLock(int fd) : fd_(fd) {}
  ~InstanceLock();  // releases the lock
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // The descriptor that holds it: a process this one launches with it (see kInstanceLockSwitch)
  // holds the same lock, which is let go of only once both have closed it.
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
};

class SingleInstanceServer {
 public:
  // Called on the listener's thread, once per accepted hand-over.
  using OnHandover = std::function<void(Handover)>;

  // Listens at `path`, replacing a stale socket file that nobody answers on.
  [[nodiscard]] static Result<std::unique_ptr<SingleInstanceServer>, SingleInstanceError> listen(
      const std::filesystem::path& path, OnHandover on_handover);

  ~SingleInstanceServer();  // stops listening; the instance lock goes with its last holder
  SingleInstanceServer(const SingleInstanceServer&) = delete;
  SingleInstanceServer& operator=(const SingleInstanceServer&) = delete;

  // The instance is ending: stops and joins the listener thread and removes the socket file, so
  // a new launch no longer hands over to it; the instance lock stays held until destruction.
  // Idempotent. Not from the listener's thread.
  void stop_listening();

  // The lock this instance holds; null for a server that listens without it.
  [[nodiscard]] std::shared_ptr<InstanceLock> instance_lock() const { return lock_; }

 private:
  friend Result<std::unique_ptr<SingleInstanceServer>, SingleInstanceError> acquire_single_instance(
      const std::filesystem::path&, const Handover&, OnHandover, std::chrono::milliseconds, int);

  SingleInstanceServer(std::filesystem::path path, int listen_fd, int stop_read, int stop_write,
                       OnHandover on_handover);
  void serve(std::stop_token stop);
  void serve_one(int fd);

  std::filesystem::path path_;
  int listen_fd_;
  int stop_read_;
  int stop_write_;
  OnHandover on_handover_;
  std::jthread thread_;
  bool listening_ = true;
  std::shared_ptr<InstanceLock> lock_;
};

// Hands over to the instance listening at `path`: true when it took the hand-over, false when
// nobody listens there. Blocks for at most about two seconds.
[[nodiscard]] Result<bool, SingleInstanceError> hand_over(const std::filesystem::path& path,
                                                          const Handover& handover);

// The lock file beside the socket.
[[nodiscard]] std::filesystem::path single_instance_lock_path(const std::filesystem::path& socket);

// The switch that hands a launched process the instance lock its launcher holds, so that the
// lock is never free between the two: a launch meanwhile waits and then hands over to the
// launched process, instead of starting beside it.
inline constexpr std::string_view kInstanceLockSwitch = "--instance-lock-fd=";

// `arguments` with the switch for `lock` (an InstanceLock's descriptor) added; the caller lets the
// descriptor pass to the launched process.
[[nodiscard]] std::vector<std::string> with_instance_lock(std::vector<std::string> arguments,
                                                          int lock);

// Takes the switch out of `arguments`: the descriptor it names when that is open, else -1. The
// descriptor is closed on exec from here on. acquire_single_instance checks that it holds the
// instance lock before it counts.
[[nodiscard]] int take_instance_lock(std::vector<std::string>& arguments);

// How long a launch waits for an instance that holds the lock but does not answer (one that is
// starting or ending) before it gives up with StillEnding.
inline constexpr std::chrono::milliseconds kLeavingInstanceWait{10'000};

// Start-up: hands over to a running instance (answering null: this process should end), or,
// when none runs, takes the instance lock and listens as the first instance. Blocks while an
// instance that is ending still holds the lock, at most `wait`. With `inherited_lock`, the
// descriptor of the instance lock its launcher held for it (take_instance_lock), the process is
// the instance already and listens at once; a descriptor that does not hold the lock is closed
// and the start goes on as without it.
[[nodiscard]] Result<std::unique_ptr<SingleInstanceServer>, SingleInstanceError>
acquire_single_instance(const std::filesystem::path& path, const Handover& handover,
                        SingleInstanceServer::OnHandover on_handover,
                        std::chrono::milliseconds wait = kLeavingInstanceWait,
                        int inherited_lock = -1);

}  // namespace tev::webview
