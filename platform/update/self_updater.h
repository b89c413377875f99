#pragma once

// The self-update component: checks the update feed, downloads a package, verifies its minisign
// signature and swaps it in for the running installation. Every call blocks (network, disk); run
// it on the run time's pool for long calls. Errors are display texts: a refused signature names
// "signature", a broken or stalled transfer names the network or a time-out, a file-system
// refusal keeps the system's words ("Permission denied", "Read-only file system").
//
// The feed is JSON: {"version", "notes" (optional), "platforms": {"linux-x86_64": {"url",
// "signature"}}}, where "signature" is the package's minisign signature file in Base64. An
// answer 204 means there is nothing to offer.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/update/installation.h"

namespace tev::update {

struct UpdateDescriptor {
  std::string version;          // offered
  std::string current_version;  // running, as the component saw it
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

// Called for each piece received: its length and the length the server announced, if any.
using ChunkCallback =
    std::function<void(std::uint64_t length, std::optional<std::uint64_t> announced)>;

class UpdateComponent {
 public:
  virtual ~UpdateComponent() = default;
  // Nothing when the feed offers no newer version.
  [[nodiscard]] virtual Result<std::optional<UpdateDescriptor>, std::string> check() = 0;
  // Fetches the package into the staging folder beside the installation; returns at its end.
  [[nodiscard]] virtual Result<std::filesystem::path, std::string> download(
      const UpdateDescriptor& update, const ChunkCallback& on_chunk) = 0;
  // Verifies the downloaded package, and only then unpacks it and swaps it in.
  [[nodiscard]] virtual Result<void, std::string> install(const UpdateDescriptor& update,
                                                          const std::filesystem::path& package) = 0;
};

struct SelfUpdaterSettings {
  std::vector<std::string> endpoints;
  std::string public_key;  // the minisign key file, in Base64 as configured
  std::string running_version;
  std::string target = "linux-x86_64";
  std::string user_agent;
  std::string ca_file;  // empty: the system's trust store
  std::chrono::milliseconds check_timeout{20'000};
  std::chrono::seconds stall_timeout{30};
  std::uint64_t max_package_bytes = 512ull * 1024 * 1024;
  // Ends a check or download in flight when the process is ending.
  std::stop_token stop;
  // The folder to replace; empty when the running copy is not a self-updating installation.
  std::filesystem::path installation;
  std::string executable_name = "tev";
  // Lines for the updater's log (never secrets).
  std::function<void(std::string_view)> note;
  // A development build's test hook: runs after each step of the swap.
  std::function<void(SwapStep)> after_swap_step;
};

// Fails when the key does not parse or the HTTP client cannot be built.
[[nodiscard]] Result<std::unique_ptr<UpdateComponent>, std::string> create_self_updater(
    SelfUpdaterSettings settings);

}  // namespace tev::update
