#pragma once

// A private instance of the fake web service (tests/fake-service), started with the certificate
// that scripts/test-env made, and a client of its control path.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/http/http.h"

namespace tev::test {

class FakeService {
 public:
  // Starts node with the test-env certificate; fails the calling test when it cannot.
  static std::unique_ptr<FakeService> start();
  ~FakeService();

  const std::string& address() const { return address_; }  // "https://127.0.0.1:PORT", no /v1
  const std::string& ca_file() const { return ca_file_; }

  // POST /__control/<what> with a JSON body; the answer's JSON.
  nlohmann::json control(const std::string& what, const nlohmann::json& body);
  // Requests received under /v1 for a path (and method, when given).
  nlohmann::json requests(const std::string& path, const std::string& method = "");
  // Any request on the test client (to fetch the fake provider page and the like).
  tev::http::Response fetch(tev::http::Request request);

 private:
  FakeService() = default;
  int pid_ = -1;
  std::string address_;
  std::string ca_file_;
  std::unique_ptr<tev::http::Client> client_;
};

}  // namespace tev::test
