#include "platform/webview/webview.h"

namespace tev::webview {

InvokeReply::InvokeReply(Sink sink) : sink_(std::move(sink)) {}

InvokeReply::~InvokeReply() { answer(false, "the command ended without an answer"); }

void InvokeReply::resolve(nlohmann::ordered_json value) { answer(true, std::move(value)); }

void InvokeReply::reject(nlohmann::ordered_json value) { answer(false, std::move(value)); }

void InvokeReply::answer(bool ok, nlohmann::ordered_json value) {
  if (answered_.exchange(true)) return;
  if (sink_) sink_(ok, std::move(value));
}

}  // namespace tev::webview
