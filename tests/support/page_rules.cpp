// Writes the shell's rules that the pages' browser tests must follow, as JSON: which window may
// call which command, the refusal texts, and the content security policy the pages are served
// with. The browser tests' fake shell and page server read this file, so the pages are tested
// against the table and policy the application ships, not a copy that can drift from them.
//   tev_page_rules OUTPUT
#include <cstdio>
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "context/application_context.h"
#include "context/permissions.h"
#include "context/service_endpoint.h"
#include "platform/webview/invoke_router.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tev_page_rules OUTPUT\n";
    return 2;
  }
  namespace context = tev_desktop_lib::context;
  nlohmann::ordered_json rules;
  // The browser tests map the built-in API host to the fake service, so the policy is the one a
  // packaged build serves.
  rules["contentSecurityPolicy"] =
      context::policy_header(context::content_security_policy(context::built_in_service()));
  nlohmann::ordered_json commands = nlohmann::ordered_json::object();
  for (const auto& rule : context::permission_table()) {
    commands[std::string(rule.command)] = {{"main", rule.main}, {"dock", rule.dock}};
  }
  rules["commands"] = commands;
  rules["notAllowed"] = tev::webview::command_not_allowed_message("{command}");
  rules["notFound"] = tev::webview::command_not_found_message("{command}");

  const std::string temporary = std::string(argv[1]) + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << rules.dump(2) << '\n';
    if (!out.flush()) {
      std::cerr << "tev_page_rules: cannot write " << temporary << '\n';
      return 1;
    }
  }
  if (std::rename(temporary.c_str(), argv[1]) != 0) {
    std::cerr << "tev_page_rules: cannot write " << argv[1] << '\n';
    return 1;
  }
  return 0;
}
