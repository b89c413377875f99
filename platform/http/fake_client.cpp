#include "platform/http/fake_client.h"

namespace tev::http {

Result<Response, HttpError> FakeClient::send(const Request& request) {
  {
    const std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  return handler_(request);
}

std::vector<Request> FakeClient::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace tev::http
