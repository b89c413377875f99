#pragma once

// One running instance per user. The first launch listens on a unix socket in the user's
// runtime folder; a later launch hands its URL arguments and activation token over and ends.
// The listener accepts a hand-over only from a peer of its own uid (SO_PEERCRED).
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

class SingleInstanceServer {
 public:
  // Called on the listener's thread, once per accepted hand-over.
  using OnHandover = std::function<void(Handover)>;

  // Listens at `path`, replacing a stale socket file that nobody answers on.
  [[nodiscard]] static Result<std::unique_ptr<SingleInstanceServer>, SingleInstanceError> listen(
      const std::filesystem::path& path, OnHandover on_handover);

  ~SingleInstanceServer();  // stops and joins the listener thread, removes the socket file
  SingleInstanceServer(const SingleInstanceServer&) = delete;
  SingleInstanceServer& operator=(const SingleInstanceServer&) = delete;

 private:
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
};

// Hands over to the instance listening at `path`: true when it took the hand-over, false when
// nobody listens there. Blocks for at most about two seconds.
[[nodiscard]] Result<bool, SingleInstanceError> hand_over(const std::filesystem::path& path,
                                                          const Handover& handover);

// Start-up: hands over to a running instance (answering null: this process should end), or,
// when none runs, listens as the first instance.
[[nodiscard]] Result<std::unique_ptr<SingleInstanceServer>, SingleInstanceError>
acquire_single_instance(const std::filesystem::path& path, const Handover& handover,
                        SingleInstanceServer::OnHandover on_handover);

}  // namespace tev::webview
