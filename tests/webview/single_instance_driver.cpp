// Starts like the application does: hands its URL arguments over to a running instance and
// prints "secondary", or becomes the first instance, prints "primary", waits for one hand-over
// and prints it. An instance lock handed to it by its launcher comes as the application's switch.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

#include "platform/webview/single_instance.h"

int main(int argc, char** argv) {
  using namespace tev::webview;
  if (argc < 2) return 2;
  const std::filesystem::path path = argv[1];
  std::vector<std::string> arguments(argv + 2, argv + argc);
  const int inherited_lock = take_instance_lock(arguments);
  const Handover mine{url_arguments(arguments), activation_token_from_environment()};

  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<Handover> received;
  auto server = acquire_single_instance(
      path, mine,
      [&](Handover handover) {
        std::lock_guard lock(mutex);
        received = std::move(handover);
        arrived.notify_all();
      },
      kLeavingInstanceWait, inherited_lock);
  if (!server) {
    std::printf("error %d\n", static_cast<int>(server.error()));
    return 1;
  }
  if (!*server) {
    std::printf("secondary\n");
    return 0;
  }
  std::printf("primary\n");
  std::fflush(stdout);
  std::unique_lock lock(mutex);
  if (!arrived.wait_for(lock, std::chrono::seconds(20), [&] { return received.has_value(); })) {
    std::printf("timeout\n");
    return 3;
  }
  std::printf("%s\n", encode_handover(*received).c_str());
  return 0;
}
