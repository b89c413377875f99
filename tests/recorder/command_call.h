#pragma once

// One command through the application's table, as the main window's page would send it; waits
// for its single answer: (resolved, value).
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <utility>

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

}  // namespace tev_desktop_lib::recorder::testing_support
