#pragma once

// A scripted HTTP client for unit tests: every request is recorded and answered by a handler.
#include <functional>
#include <mutex>
#include <vector>

#include "platform/http/http.h"

namespace tev::http {

class FakeClient final : public Client {
 public:
  using Handler = std::function<Result<Response, HttpError>(const Request&)>;

  explicit FakeClient(Handler handler) : handler_(std::move(handler)) {}

  Result<Response, HttpError> send(const Request& request) override;

  // Copies of the requests sent so far, in order.
  std::vector<Request> requests() const;

 private:
  Handler handler_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};

}  // namespace tev::http
