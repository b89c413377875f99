#pragma once

// One command through the application's table, as the main window's page would send it; waits
// for its single answer: (resolved, value).
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/dispatch.h"
#include "platform/webview/webview.h"

namespace tev_desktop_lib::recorder::testing_support {

inline std::pair<bool, nlohmann::json> call_command(lib::CommandTable& table,
                                                    tev::webview::AppHandle& app,
                                                    const std::string& command,
                                                    nlohmann::json args) {
  auto answered = std::make_shared<std::promise<std::pair<bool, nlohmann::json>>>();
  auto future = answered->get_future();
  auto reply =
      std::make_shared<tev::webview::InvokeReply>([answered](bool ok, nlohmann::json value) {
        answered->set_value({ok, std::move(value)});
      });
  tev::webview::InvokeRequest request;
  request.command = command;
  request.args = std::move(args);
  request.window_label = "main";
  EXPECT_TRUE(table.dispatch(app, std::move(request), std::move(reply)));
  return future.get();
}

// The same, answering the value as the page receives it: members in the order they were sent.
inline std::pair<bool, nlohmann::ordered_json> call_command_ordered(lib::CommandTable& table,
                                                                    tev::webview::AppHandle& app,
                                                                    const std::string& command,
                                                                    nlohmann::json args) {
  using Answered = std::pair<bool, nlohmann::ordered_json>;
  auto answered = std::make_shared<std::promise<Answered>>();
  auto future = answered->get_future();
  auto reply = std::make_shared<tev::webview::InvokeReply>(
      [answered](bool ok, nlohmann::ordered_json value) {
        answered->set_value({ok, std::move(value)});
      });
  tev::webview::InvokeRequest request;
  request.command = command;
  request.args = std::move(args);
  request.window_label = "main";
  EXPECT_TRUE(table.dispatch(app, std::move(request), std::move(reply)));
  return future.get();
}

// The member names of an object, in order.
inline std::vector<std::string> keys_of(const nlohmann::ordered_json& value) {
  std::vector<std::string> keys;
  if (!value.is_object()) return keys;
  for (const auto& item : value.items()) keys.push_back(item.key());
  return keys;
}

}  // namespace tev_desktop_lib::recorder::testing_support
