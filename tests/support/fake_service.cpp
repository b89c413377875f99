#include "tests/support/fake_service.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <fcntl.h>

extern char** environ;

namespace tev::test {

std::unique_ptr<FakeService> FakeService::start() {
  const char* ca = std::getenv("TEV_FAKE_SERVICE_CA");
  if (ca == nullptr)
    throw std::runtime_error("TEV_FAKE_SERVICE_CA is not set: run in scripts/test-env");
  const std::filesystem::path dir = std::filesystem::path(ca).parent_path();
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string server = std::string(TEV_FAKE_SERVICE_DIR) + "/server.js";
  const std::string cert = (dir / "server.pem").string();
  const std::string key = (dir / "server.key").string();
  const char* argv[] = {"node",  server.c_str(), "--cert", cert.c_str(),
                        "--key", key.c_str(),    nullptr};
  pid_t pid = -1;
  const int spawned =
      posix_spawnp(&pid, "node", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    throw std::runtime_error("could not start node");
  }
  auto service = std::unique_ptr<FakeService>(new FakeService());
  service->pid_ = pid;
  FILE* stream = fdopen(out[0], "r");
  char line[128] = {};
  int port = 0;
  if (stream == nullptr || std::fgets(line, sizeof line, stream) == nullptr ||
      std::sscanf(line, "listening %d", &port) != 1) {
    if (stream != nullptr) std::fclose(stream);
    throw std::runtime_error("the fake service did not start");
  }
  // Keep reading its output in the background so that it never blocks on a full pipe.
  std::thread([stream] {
    char sink[256];
    while (std::fgets(sink, sizeof sink, stream) != nullptr) {
    }
    std::fclose(stream);
  }).detach();
  service->address_ = "https://127.0.0.1:" + std::to_string(port);
  service->ca_file_ = ca;
  tev::http::ClientSettings settings;
  settings.timeout = std::chrono::seconds(10);
  settings.ca_file = ca;
  service->client_ = std::move(*tev::http::create_client(settings));
  return service;
}

FakeService::~FakeService() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

tev::http::Response FakeService::fetch(tev::http::Request request) {
  auto answer = client_->send(request);
  if (!answer) throw std::runtime_error("fake service request failed: " + answer.error().detail);
  return *answer;
}

nlohmann::json FakeService::control(const std::string& what, const nlohmann::json& body) {
  tev::http::Request request;
  request.method = tev::http::Method::Post;
  request.url = address_ + "/__control/" + what;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body.dump();
  const auto answer = fetch(request);
  return nlohmann::json::parse(answer.body, nullptr, false);
}

nlohmann::json FakeService::requests(const std::string& path, const std::string& method) {
  tev::http::Request request;
  request.url = address_ + "/__control/requests?path=" + path;
  if (!method.empty()) request.url += "&method=" + method;
  const auto answer = fetch(request);
  const auto parsed = nlohmann::json::parse(answer.body, nullptr, false);
  return parsed.is_object() ? parsed.value("requests", nlohmann::json::array())
                            : nlohmann::json::array();
}

}  // namespace tev::test
