#include "lib/run.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <algorithm>

#include "auth/auth_state.h"
#include "context/application_context.h"
#include "context/assets.h"
#include "context/permissions.h"
#include "context/service_endpoint.h"
#include "deeplink/deep_link.h"
#include "lib/commands.h"
#include "lib/dispatch.h"
#include "lib/dock_state.h"
#include "lib/fatal.h"
#include "lib/logging.h"
#include "lib/meeting_state.h"
#include "lib/recorder_service.h"
#include "lib/run_events.h"
#include "lib/setup.h"
#include "lib/update_launch.h"
#include "lib/updater_state.h"
#include "menu/update_menu.h"
#include "notify/notifications.h"
#include "platform/keychain/keychain.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/transfer_stop.h"
#include "platform/session/desktop_session.h"
#include "platform/update/installation.h"
#include "platform/update/self_updater.h"
#include "platform/webview/app_menu.h"
#include "platform/webview/app_paths.h"
#include "platform/webview/application.h"
#include "platform/webview/file_dialog.h"
#include "platform/webview/link_opener.h"
#include "platform/webview/painting.h"
#include "platform/webview/panels.h"
#include "platform/webview/plugins.h"
#include "recorder/recorder_state.h"
#include "security/link_policy.h"
#include "updater/update_service.h"

namespace tev_desktop_lib::lib {

namespace {

namespace webview = tev::webview;
using context::ApplicationContext;

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr std::size_t kBlockingThreads = 8;
// The configuration's identifier; the plugins need it before the configuration is produced.
constexpr const char* kIdentifier = "ai.tevlumen.desktop";
constexpr const char* kProductName = "Tev";
// The installed desktop entry's id (its file name): what the session manager is told, since the
// desktop's logout dialog finds the application holding the logout by that id (adding ".desktop"
// only to an id that does not already end so) and leaves out a hold whose entry it cannot find.
constexpr const char* kDesktopEntryId = "ai.tevlumen.desktop.desktop";

struct CommandLine {
  bool automation = false;
  std::vector<std::string> arguments;  // everything but the switches the shell reads itself
};

CommandLine parse_command_line(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--automation") {
      line.automation = true;
    } else {
      line.arguments.push_back(argument);
    }
  }
  return line;
}

// The record is assembled in one long routine with a large frame, so it is built on a thread
// with a stack of its own.
const ApplicationContext& generate_context() {
  struct Produced {
    const ApplicationContext* context = nullptr;
  } produced;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* out = static_cast<Produced*>(data);
        try {
          out->context = &context::application_context();
        } catch (const std::exception& error) {
          std::fprintf(stderr, "the generated context failed during its creation: %s\n",
                       error.what());
          std::_Exit(kFatalExitStatus);
        }
        return nullptr;
      },
      &produced);
  pthread_attr_destroy(&attributes);
  if (created != 0) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return *produced.context;
}

webview::ShellIdentity identity_of(const ApplicationContext& app) {
  webview::ShellIdentity identity;
  identity.product_name = app.product_name;
  identity.version = app.version;
  identity.identifier = app.identifier;
  identity.version_major = static_cast<int>(app.package.version.major);
  identity.version_minor = static_cast<int>(app.package.version.minor);
  identity.version_patch = static_cast<int>(app.package.version.patch);
  return identity;
}

webview::WindowConfig window_config(const context::MainWindowConfig& entry) {
  webview::WindowConfig config;
  config.label = entry.label;
  config.url = entry.url;
  config.title = entry.title;
  config.width = static_cast<int>(entry.width);
  config.height = static_cast<int>(entry.height);
  if (entry.min_width > 0) config.min_width = static_cast<int>(entry.min_width);
  if (entry.min_height > 0) config.min_height = static_cast<int>(entry.min_height);
  if (entry.max_width) config.max_width = static_cast<int>(*entry.max_width);
  if (entry.max_height) config.max_height = static_cast<int>(*entry.max_height);
  if (entry.x && entry.y) {
    config.x = static_cast<int>(*entry.x);
    config.y = static_cast<int>(*entry.y);
  }
  config.center = entry.center;
  config.resizable = entry.resizable;
  config.decorations = entry.decorations;
  // The see-through background exists for a desktop material drawn behind the page; an X11
  // window has none, so the page paints its own background on an opaque window.
  config.transparent = false;
  config.visible = entry.visible;
  config.focus = entry.focus;
  config.always_on_top = entry.always_on_top;
  config.skip_taskbar = entry.skip_taskbar;
  config.maximized = entry.maximized;
  config.fullscreen = entry.fullscreen;
  return config;
}

webview::AssetLookup page_assets() {
  return [](std::string_view path) -> std::optional<webview::Asset> {
    auto answer = context::embedded_assets().serve(path);
    if (!answer) return std::nullopt;
    return webview::Asset{std::move(answer->bytes), std::move(answer->content_type),
                          std::move(answer->headers)};
  };
}

// One log file in the per-user log folder, named after the product.
class LoggingPlugin : public webview::Plugin {
 public:
  [[nodiscard]] std::string_view name() const override { return "log"; }
  [[nodiscard]] tev::Result<webview::PluginStart, std::string> initialize(
      webview::AppHandle&) override {
    auto folder = default_log_folder(kIdentifier);
    if (!folder) return tev::fail(std::string("no log folder"));
    LogSettings settings;
    settings.folder = *folder;
    settings.file_name = std::string(kProductName) + ".log";
    if (!setup_logging(settings)) {
      return tev::fail("the log file in " + folder->string() + " cannot be opened");
    }
    return webview::PluginStart::Continue;
  }
};

// Whether the keyring holds a session as Tev starts. Only a definite "none" counts as absent: a
// locked or unreachable keyring may hold one.
enum class StoredSession { Absent, PresentOrUnknown };

StoredSession stored_session(const auth::AuthState& auth) {
  const auto stored = auth.has_refresh_token();
  return stored && !*stored ? StoredSession::Absent : StoredSession::PresentOrUnknown;
}

// The sign-in page carries its form, drawn when the pages were built, and shows it at once where
// its first load is marked as signed out: the form paints before the page's script has run.
constexpr const char* kSignInPage = "login";
constexpr const char* kSignedOutMark = "document.documentElement.dataset.firstScreen = 'sign-in';";

// The main window of the configuration, kept as the template of the window that comes back when
// the person closed it and something brings it forward. With no session stored, the first one
// opens on the sign-in page instead, so a signed-in person never sees that form.
tev::Result<void, std::string> create_main_window(webview::Application& app,
                                                  const ApplicationContext& config,
                                                  StoredSession session) {
  const auto* main = config.window("main");
  if (!main) return tev::fail(std::string("the configuration declares no main window"));
  app.manage(std::make_shared<security::MainWindowTemplate>(
      security::MainWindowTemplate{window_config(*main)}));
  if (session == StoredSession::Absent) {
    security::create_main_window(app, kSignInPage, kSignedOutMark);
  } else {
    security::create_main_window(app);
  }
  return {};
}

// The running executable, read once at start-up: after an update has swapped the installation
// the process's own link names the replaced file, while this path names the new one.
std::optional<std::filesystem::path> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

// A driven test session of a development build may point the updater at its own feed, signing
// key and test CA; a normal start, and any start of a release build, always uses the configured
// ones and the system trust store, so no environment can swap the key that vets an update.
struct UpdaterTestOverrides {
  std::string endpoint;
  std::string public_key;
  std::string ca_file;
  // Ends the process right after this step of the installation: "recorded", "exchanged",
  // "moved-aside", "synced".
  std::string stop_after;
  // How long a restarted version has to confirm its start, in place of the minute.
  std::optional<std::chrono::milliseconds> start_limit;
  // A version on trial hangs before it confirms its start, as one that is broken would.
  bool hang_on_trial = false;
};

UpdaterTestOverrides updater_test_overrides(bool automation) {
  UpdaterTestOverrides overrides;
  if (!automation || context::kBuildKind != context::BuildKind::Development) return overrides;
  const auto read = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value == nullptr ? "" : value);
  };
  overrides.endpoint = read("TEV_AUTOMATION_UPDATE_ENDPOINT");
  overrides.public_key = read("TEV_AUTOMATION_UPDATE_PUBKEY");
  overrides.ca_file = read("TEV_AUTOMATION_CA_FILE");
  overrides.stop_after = read("TEV_AUTOMATION_UPDATE_STOP_AFTER");
  overrides.hang_on_trial = !read("TEV_AUTOMATION_UPDATE_HANG_ON_TRIAL").empty();
  const std::string limit = read("TEV_AUTOMATION_UPDATE_START_LIMIT");
  int seconds = 0;
  const auto [end, error] = std::from_chars(limit.data(), limit.data() + limit.size(), seconds);
  if (!limit.empty() && error == std::errc() && end == limit.data() + limit.size() && seconds > 0) {
    overrides.start_limit = std::chrono::seconds(seconds);
  }
  if (!overrides.ca_file.empty() && overrides.ca_file.front() != '/') overrides.ca_file.clear();
  return overrides;
}

updater::UpdateServices update_services(const ApplicationContext& config, std::stop_token stop,
                                        const std::optional<std::filesystem::path>& executable,
                                        std::shared_ptr<recorder::RecorderState> recorder_state,
                                        std::shared_ptr<std::atomic<bool>> restart_requested,
                                        const UpdaterTestOverrides& overrides) {
  updater::UpdateServices services;
  services.current_version = config.version;
  services.updated_by = updater::UpdatedBy::PackageManager;
  services.clock = updater::steady_update_clock();
  services.executable = executable;
  services.recording_running = [recorder_state] {
    return recorder::is_recording_running(*recorder_state);
  };
  services.restart = [restart_requested](webview::AppHandle& app) {
    restart_requested->store(true);
    app.exit(0);
  };
  tev::update::SelfUpdaterSettings settings;
  const auto& plugin = config.plugins["updater"];
  for (const auto& endpoint : plugin["endpoints"]) settings.endpoints.push_back(endpoint);
  settings.public_key = plugin["pubkey"].get<std::string>();
  if (!overrides.endpoint.empty()) settings.endpoints = {overrides.endpoint};
  if (!overrides.public_key.empty()) settings.public_key = overrides.public_key;
  settings.ca_file = overrides.ca_file;
  settings.stop = std::move(stop);
  settings.running_version = config.version;
  settings.user_agent = "TevDesktop/" + config.version;
  if (executable) {
    settings.executable_name = executable->filename().string();
    if (auto installation = tev::update::self_updating_installation(*executable)) {
      settings.installation = *installation;
      services.updated_by = updater::UpdatedBy::Self;
    }
  }
  settings.note = [](std::string_view line) {
    logger("tev_desktop_lib::updater")->warn("updater: {}", line);
  };
  if (!overrides.stop_after.empty()) {
    settings.after_swap_step = [stop = overrides.stop_after](tev::update::SwapStep step) {
      const char* name = step == tev::update::SwapStep::Recorded     ? "recorded"
                         : step == tev::update::SwapStep::Exchanged  ? "exchanged"
                         : step == tev::update::SwapStep::MovedAside ? "moved-aside"
                                                                     : "synced";
      if (stop == name) std::_Exit(75);
    };
  }
  services.make_component = [settings] { return tev::update::create_self_updater(settings); };
  return services;
}

}  // namespace

void run(int argc, char** argv) {
  // The log file opens with its plugin; nothing is ever written to the console.
  keep_console_quiet();
  // Before any thread starts: the choice is passed to WebKit through the environment.
  const bool cpu_painting = webview::choose_page_painting();
  CommandLine line = parse_command_line(argc, argv);
  auto update_launch = std::make_shared<UpdateLaunch>();
  update_launch->trial_socket = take_trial_socket(line.arguments);
  // Handed over by the process that launched this one (a restart into an update, a watched
  // start), which held the instance lock for it until now.
  const int inherited_lock = webview::take_instance_lock(line.arguments);
  // A development build may be pointed at a test web service; a value it cannot use ends the
  // start rather than quietly talking to the real service.
  const auto& endpoint = context::service_endpoint();
  if (!endpoint) fatal("error while building Tev: " + endpoint.error());
  const context::ServiceEndpoint& service = *endpoint;
  if (service.is_test) {
    std::fprintf(stderr, "Tev (development build): the web service is %s\n",
                 service.origin.c_str());
  }
  webview::ApplicationBuilder builder;
  auto single_instance = std::make_unique<webview::SingleInstancePlugin>(
      kIdentifier,
      webview::Handover{webview::url_arguments(line.arguments),
                        webview::activation_token_from_environment()},
      [](webview::AppHandle& app, webview::Handover handover) {
        deeplink::on_handover(app, handover);
      },
      [] {
        // A launch with nothing on the screen looks like a launch that did nothing.
        webview::show_start_failure(kProductName, "Tev can't start yet",
                                    "Tev is still closing from before and has not finished. "
                                    "Try opening it again in a moment.");
      },
      inherited_lock);
  const webview::SingleInstancePlugin* instance = single_instance.get();
  builder.plugin(std::move(single_instance));
  builder.plugin(std::make_unique<LoggingPlugin>());
  builder.plugin(std::make_unique<webview::WindowStatePlugin>(
      webview::app_data_folder(kIdentifier) / webview::kWindowStateFile));
  builder.plugin(std::make_unique<webview::PanelPlugin>());
  // Deep links need no plugin of their own: the desktop entry makes a "tevlumen" link start
  // `tev <link>`, which hands it to the running instance above, and the links of the first
  // launch are handled once the setup step is done.
  builder.plugin(std::make_unique<webview::FileDialogPlugin>());
  builder.plugin(std::make_unique<webview::LinkOpenerPlugin>());
  const auto executable = running_executable();
  update_launch->executable = executable;
  update_launch->arguments.assign(argv + 1, argv + argc);
  (void)take_trial_socket(update_launch->arguments);
  (void)webview::take_instance_lock(update_launch->arguments);
  builder.plugin(std::make_unique<SelfUpdatePlugin>(
      update_launch, [instance] { return instance->instance_lock(); }));

  // The async run time of the commands and long-lived tasks; it lives until the process ends.
  const std::size_t workers = std::max(2u, std::thread::hardware_concurrency());
  auto runtime = std::make_unique<tev::runtime::Runtime>(workers, kBlockingThreads);

  // Managed state, in this order.
  auth::AuthState::Options auth_options;
  auth_options.service_address = service.origin;
  auth_options.ca_file = service.ca_file;
  // The sign-in address carries the attempt's state, so the opener's error is not logged.
  auth_options.open_url = [](const std::string& url) {
    return webview::open_link(url).has_value();
  };
  // A keyring call still waiting at exit (an unlock prompt nobody answers) gives up with the
  // account's transfers, so the process ends; a refresh already sent keeps both a moment longer
  // at exit, to store the pair the service answered.
  const auto account_stop = tev::runtime::TransferStop::create(runtime->stop_token());
  auto auth_state = auth::AuthState::create(
      *runtime, tev::keychain::create_secret_service_keychain(account_stop->token()),
      std::move(auth_options), account_stop);
  if (!auth_state) fatal("failed to build the HTTP client: " + auth_state.error().detail);
  builder.manage(*auth_state);
  auto recorder_state = std::make_shared<recorder::RecorderState>();
  builder.manage(recorder_state);
  builder.manage(std::make_shared<DockState>());
  builder.manage(std::make_shared<MeetingState>());
  builder.manage(std::make_shared<UpdaterState>());

  CommandTable commands(*runtime);
  register_commands(commands);
  builder.invoke_handler(commands.as_dispatch());

  const ApplicationContext& config = generate_context();
  auto restart_requested = std::make_shared<std::atomic<bool>>(false);
  const UpdaterTestOverrides overrides = updater_test_overrides(line.automation);
  if (overrides.start_limit) update_launch->start_limit = *overrides.start_limit;
  update_launch->hang_on_trial = overrides.hang_on_trial;
  builder.manage(std::make_shared<updater::UpdateService>(
      *runtime, update_services(config, runtime->stop_token(), executable, recorder_state,
                                restart_requested, overrides)));
  // The shell's default application menu: the application's own submenu first, which the setup
  // step adds the update items to.
  auto app_menu = std::make_shared<webview::AppMenu>(config.product_name);
  (void)app_menu->create_item({"tev.show", "Show Tev", true});
  (void)app_menu->insert("tev.show", 0);
  (void)app_menu->create_item({"tev.quit", "Quit Tev", true});
  (void)app_menu->insert("tev.quit", 1);
  builder.manage(app_menu);
  // The recorder lives until the process ends (std::exit below never unwinds this frame), so
  // taking the windows down never waits for a finish step that is still mixing.
  std::shared_ptr<recorder::RecorderService> recorder_service;
  const std::vector<std::string> launch_links = webview::url_arguments(line.arguments);
  builder.setup([&config, &runtime, &recorder_service, &launch_links, &update_launch,
                 auth = *auth_state](webview::Application& app) {
    // The keyring is asked beside the steps before the main window, which opens on the page the
    // answer picks.
    auto session = std::async(std::launch::async, [auth] { return stored_session(*auth); });
    // The recorder over the audio module, before the setup step's recovery needs its finish step
    // and before any command can arrive.
    recorder_service = manage_recorder_service(app);
    auto set_up = setup_app(app, *runtime, [&config, &session](webview::Application& built) {
      return create_main_window(built, config, session.get());
    });
    if (set_up) {
      // This version has started: it stays, and a roll-back before it is shown.
      settle_update_launch(app, *update_launch);
      if (const auto menu = app.state<webview::AppMenu>()) {
        webview::AppHandle* handle = &app;
        menu->set_handler([handle](std::string_view id) {
          if (id == "tev.show") {
            security::show_main_window(*handle);
          } else if (id == "tev.quit") {
            handle->exit(0);
          } else {
            menu::on_update_menu_item(*handle, id);
          }
        });
      }
    }
    // The links this process was launched with, last: later links arrive by hand-over, which
    // the main thread delivers only after this step.
    if (set_up) {
      for (const auto& link : launch_links) deeplink::handle_deep_link(app, link);
    }
    return set_up;
  });

  webview::ShellConfig shell;
  shell.identity = identity_of(config);
  shell.assets = page_assets();
  shell.allowed = [](std::string_view label, std::string_view url, std::string_view command) {
    return context::command_allowed(label, url, command);
  };
  // The table lives as long as the process (std::exit below never unwinds this frame).
  shell.commands = [&commands](std::string_view command) { return commands.contains(command); };
  shell.automation = line.automation;
  if (service.is_test) {
    // The pages carry the real service's address in their build settings; this one takes its
    // place before their scripts run.
    shell.page_start_script = "Object.defineProperty(window, '__TEV_API_BASE_URL__', {value: " +
                              nlohmann::json(service.origin).dump() + "});";
    if (!service.ca_file.empty()) {
      shell.trusted_server = webview::TrustedServer{service.host, service.port, service.ca_file};
    }
  }
  // Both windows stay on the app's own pages; other addresses go to the desktop's handlers.
  shell.navigate = [](webview::AppHandle& app, std::string_view, std::string_view url) {
    return security::on_navigation(app, url);
  };
  shell.new_window = [](webview::AppHandle& app, std::string_view, std::string_view url) {
    security::on_new_window(app, url);
  };

  auto app = builder.build(std::move(shell));
  if (!app) {
    if (app.error().kind == webview::BuildError::Kind::HandedOver) {
      // The instance is let go of by now; its lock, kept, goes to the launch it watches.
      if (update_launch->watch_start) watch_update_start(*update_launch);
      std::exit(0);
    }
    fatal("error while building Tev: " + app.error().message);
  }
  // Held until the process has ended, after the exit handlers of the audio module (std::exit
  // below never unwinds this frame): a launch meanwhile waits instead of starting beside them.
  std::shared_ptr<webview::InstanceLock> instance_lock = instance->instance_lock();
  // A logout or shutdown ends Tev as a quit does, and waits while a recording runs (the recorder
  // holds it) until the recording is stopped and recorded.
  // The session's thread may announce an end while the shell is taken down: the gate is closed
  // first, so the announcement then finds no shell rather than one half gone.
  struct ExitGate {
    std::mutex mutex;
    webview::AppHandle* handle = nullptr;
  };
  const auto exit_gate = std::make_shared<ExitGate>();
  exit_gate->handle = app->get();
  (void)(*app)->manage(std::shared_ptr<tev::session::DesktopSession>(
      tev::session::create_desktop_session(kDesktopEntryId, kProductName, [exit_gate] {
        std::lock_guard lock(exit_gate->mutex);
        if (exit_gate->handle != nullptr) exit_gate->handle->exit(0);
      })));
  // The page's first step asks for an access token; a copy that handed over never gets here, so
  // only the running instance ever refreshes the stored session.
  auth::AuthState::warm_up(*auth_state);
  if (cpu_painting) {
    logger("tev_desktop_lib")
        ->info("webview: pages are painted on the CPU (no GPU rendering here)");
  }
  auto exit_started = std::chrono::steady_clock::now();
  const int code = (*app)->run(
      [&runtime, &exit_started](webview::AppHandle& handle, const webview::RunEvent& event) {
        if (event.kind == webview::RunEventKind::Exit) {
          exit_started = std::chrono::steady_clock::now();
          // Uploads and downloads in flight give up while the recording is stopped: what they were
          // doing is picked up at the next start.
          runtime->request_stop();
        }
        on_run_event(handle, event);
      });
  // Nothing that holds the application handle runs any more when the shell goes.
  end_application(*runtime, recorder_service.get(), exit_started + kExitBudget);
  {
    std::lock_guard lock(exit_gate->mutex);
    exit_gate->handle = nullptr;
  }
  app->reset();
  if (restart_requested->load()) {
    // The version restarted into takes the lock over; this process only watches it start.
    update_launch->instance_lock = std::move(instance_lock);
    restart_into_update(*update_launch);
  }
  std::exit(code);
}

}  // namespace tev_desktop_lib::lib
