#pragma once

// The command table of the pages: each row a command name, its kind, its arguments and its body.
// Names match byte for byte. A synchronous body runs inline on the thread that delivers the call
// (the main thread) and is answered before dispatch() returns; an asynchronous body runs as a task
// on the run time and is answered when the task ends. Either way the call is answered exactly once.
//
// Modules add their rows through a registration function of their own (see commands.h).
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"
#include "platform/runtime/runtime.h"
#include "platform/webview/webview.h"

namespace tev_desktop_lib::lib {

// A body's answer: the value the call resolves with, or the value it is rejected with (an error
// object or a plain text, as the owning module specifies). Records keep their member order.
using Answer = tev::Result<nlohmann::ordered_json, nlohmann::ordered_json>;

// The JSON type an argument must have. Integer accepts signed and unsigned integers; Number any
// number; Any any value including null.
enum class ArgKind { String, Bool, Integer, Number, Object, Array, Any };

// An optional argument may be absent or null; the body then sees it as absent.
enum class Presence { Required, Optional };

struct ArgSpec {
  std::string key;
  ArgKind kind = ArgKind::Any;
  Presence presence = Presence::Required;
};

// One call as its body sees it. The arguments were checked against the row before the body runs.
class Call {
 public:
  Call(tev::webview::AppHandle& app, tev::runtime::Runtime& runtime,
       tev::webview::InvokeRequest request)
      : app_(&app), runtime_(&runtime), request_(std::move(request)) {}

  [[nodiscard]] tev::webview::AppHandle& app() const { return *app_; }
  // The run time the table runs its tasks on (its pool takes long synchronous calls).
  [[nodiscard]] tev::runtime::Runtime& runtime() const { return *runtime_; }
  [[nodiscard]] const tev::webview::InvokeRequest& request() const { return request_; }

  // The argument's value; null when it is absent (only an optional argument can be).
  [[nodiscard]] const nlohmann::json& arg(std::string_view key) const;
  // Whether an optional argument was given with a non-null value.
  [[nodiscard]] bool has(std::string_view key) const;

 private:
  tev::webview::AppHandle* app_;
  tev::runtime::Runtime* runtime_;
  tev::webview::InvokeRequest request_;
};

using SyncBody = std::function<Answer(const Call&)>;
// Write an async body as a function (not a capturing lambda coroutine) that takes the Call by
// value, so that everything it uses lives in its own frame.
using AsyncBody = std::function<tev::runtime::Task<Answer>(Call)>;

enum class CommandKind { Sync, Async };

class CommandTable {
 public:
  explicit CommandTable(tev::runtime::Runtime& runtime) : runtime_(runtime) {}
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  // Adds a row. Rows are added at start-up, before the first call; a name that is already in the
  // table is refused (false) and the table stays as it was.
  bool add_sync(std::string name, std::vector<ArgSpec> args, SyncBody body);
  bool add_async(std::string name, std::vector<ArgSpec> args, AsyncBody body);

  // Handles one call: false, leaving the reply untouched, when the name is not in the table (the
  // shell then answers "Command <name> not found"). A missing argument or one of the wrong type
  // rejects the call with the shell's argument error, which names the key and the command, and
  // the body does not run. Called on the thread that delivers calls.
  bool dispatch(tev::webview::AppHandle& app, tev::webview::InvokeRequest request,
                std::shared_ptr<tev::webview::InvokeReply> reply) const;

  // dispatch() in the shape the shell takes; the table must outlive it.
  [[nodiscard]] tev::webview::CommandDispatch as_dispatch() const;

  // The run time the asynchronous bodies run on; bodies use its pool for long synchronous calls.
  [[nodiscard]] tev::runtime::Runtime& runtime() const { return runtime_; }

  [[nodiscard]] bool contains(std::string_view name) const { return find(name) != nullptr; }
  [[nodiscard]] std::size_t size() const { return rows_.size(); }
  [[nodiscard]] std::vector<std::string> names() const;

 private:
  struct Row {
    std::string name;
    CommandKind kind;
    std::vector<ArgSpec> args;
    SyncBody sync;
    AsyncBody async;
  };

  [[nodiscard]] const Row* find(std::string_view name) const;
  bool add(Row row);

  tev::runtime::Runtime& runtime_;
  std::vector<std::unique_ptr<Row>> rows_;
};

// The first argument of `args` that is missing or of the wrong type, checked in row order.
[[nodiscard]] const ArgSpec* first_bad_argument(const std::vector<ArgSpec>& specs,
                                                const nlohmann::json& args);

}  // namespace tev_desktop_lib::lib
