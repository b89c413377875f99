#include "lib/dispatch.h"

#include <exception>

#include "lib/logging.h"
#include "platform/webview/invoke_router.h"

namespace tev_desktop_lib::lib {

namespace {

using tev::webview::InvokeReply;

constexpr std::string_view kInternalFailure = "the command failed unexpectedly";

bool has_kind(const nlohmann::json& value, ArgKind kind) {
  switch (kind) {
    case ArgKind::String:
      return value.is_string();
    case ArgKind::Bool:
      return value.is_boolean();
    case ArgKind::Integer:
      return value.is_number_integer();
    case ArgKind::Number:
      return value.is_number();
    case ArgKind::Object:
      return value.is_object();
    case ArgKind::Array:
      return value.is_array();
    case ArgKind::Any:
      return true;
  }
  return false;
}

// The one place where a body's answer becomes the page's.
void send(InvokeReply& reply, Answer answer) {
  if (answer) {
    reply.resolve(std::move(*answer));
  } else {
    reply.reject(std::move(answer.error()));
  }
}

void send_failure(InvokeReply& reply, std::string_view command, std::string_view what) {
  logger("tev_desktop_lib::lib")->error("command {} failed: {}", command, what);
  reply.reject(std::string(kInternalFailure));
}

tev::runtime::Task<void> run_async(const AsyncBody* body, std::string name, Call call,
                                   std::shared_ptr<InvokeReply> reply) {
  std::string failure;
  try {
    auto pending = (*body)(std::move(call));
    Answer answer = co_await std::move(pending);
    send(*reply, std::move(answer));
    co_return;
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown exception";
  }
  send_failure(*reply, name, failure);
}

}  // namespace

const nlohmann::json& Call::arg(std::string_view key) const {
  static const nlohmann::json kAbsent;
  if (!request_.args.is_object()) return kAbsent;
  const auto found = request_.args.find(key);
  return found == request_.args.end() ? kAbsent : *found;
}

bool Call::has(std::string_view key) const { return !arg(key).is_null(); }

const ArgSpec* first_bad_argument(const std::vector<ArgSpec>& specs, const nlohmann::json& args) {
  for (const auto& wanted : specs) {
    const auto found = args.is_object() ? args.find(wanted.key) : args.end();
    const bool absent = !args.is_object() || found == args.end() || found->is_null();
    if (absent) {
      if (wanted.presence == Presence::Optional) continue;
      // A required Any accepts an explicit null, but not a missing key.
      if (wanted.kind == ArgKind::Any && args.is_object() && found != args.end()) continue;
      return &wanted;
    }
    if (!has_kind(*found, wanted.kind)) return &wanted;
  }
  return nullptr;
}

bool CommandTable::add_sync(std::string name, std::vector<ArgSpec> args, SyncBody body) {
  return add(Row{std::move(name), CommandKind::Sync, std::move(args), std::move(body), {}});
}

bool CommandTable::add_async(std::string name, std::vector<ArgSpec> args, AsyncBody body) {
  return add(Row{std::move(name), CommandKind::Async, std::move(args), {}, std::move(body)});
}

bool CommandTable::add(Row row) {
  if (find(row.name) != nullptr) return false;
  rows_.push_back(std::make_unique<Row>(std::move(row)));
  return true;
}

const CommandTable::Row* CommandTable::find(std::string_view name) const {
  for (const auto& row : rows_) {
    if (row->name == name) return row.get();
  }
  return nullptr;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> names;
  for (const auto& row : rows_) names.push_back(row->name);
  return names;
}

bool CommandTable::dispatch(tev::webview::AppHandle& app, tev::webview::InvokeRequest request,
                            std::shared_ptr<InvokeReply> reply) const {
  const Row* row = find(request.command);
  if (row == nullptr) return false;
  if (const ArgSpec* bad = first_bad_argument(row->args, request.args)) {
    reply->reject(tev::webview::invalid_argument_message(row->name, bad->key));
    return true;
  }
  Call call(app, runtime_, std::move(request));
  if (row->kind == CommandKind::Sync) {
    try {
      send(*reply, row->sync(call));
    } catch (const std::exception& error) {
      send_failure(*reply, row->name, error.what());
    } catch (...) {
      send_failure(*reply, row->name, "unknown exception");
    }
    return true;
  }
  // Rows live as long as the table, which outlives the run time's tasks.
  runtime_.spawn(run_async(&row->async, row->name, std::move(call), std::move(reply)));
  return true;
}

tev::webview::CommandDispatch CommandTable::as_dispatch() const {
  return [this](tev::webview::AppHandle& app, tev::webview::InvokeRequest request,
                std::shared_ptr<InvokeReply> reply) {
    return dispatch(app, std::move(request), std::move(reply));
  };
}

}  // namespace tev_desktop_lib::lib
