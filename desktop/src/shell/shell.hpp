#pragma once
// Shell: the window, the web view and the command channel, put together.
// It serves the page from tuq://localhost/, injects the host script, answers
// the page's messages (commands through the CommandRunner, window operations
// at once), refuses navigation away from the app origin, emits host events
// into the page, hides the web view while the window is minimised and, in
// the test modes, hides the window once the main loop runs.
//
// Everything here lives on the GTK main thread, except emit_later(), which
// any thread may call through an EventSink made by make_event_sink().

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_config.hpp"
#include "shell/answer_reuse.hpp"
#include "shell/command_runner.hpp"
#include "shell/g_ref.hpp"
#include "shell/main_window.hpp"
#include "shell/signal_connection.hpp"
#include "shell/window_visibility.hpp"
#include "tuq/base/result.hpp"
#include "tuq/client/poller.hpp"

namespace tuq::desktop {

struct ShellOptions {
  // The page's local storage and other web data live under it.
  std::filesystem::path web_data_dir;
  // Self-test or flow-test mode: the window is hidden once the loop runs.
  bool test_mode = false;
  // The page opened at start; empty: the configured one.
  std::string page;
  CommandRunner::Dispatch dispatch;
  std::function<bool(std::string_view)> is_async;
  // Told on the main loop each time the page says it has drawn a listing.
  std::function<void()> on_listing_shown;
};

class Shell {
 public:
  // Needs GTK initialised. Fails with a text when the page cannot be set up.
  static Result<std::shared_ptr<Shell>, std::string> create(const AppConfig& config,
                                                            ShellOptions options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs the main loop until the window is closed.
  void run();

  // Calls the page's listeners of `event` with the payload (a JSON text).
  void emit(std::string_view event, std::string_view payload_json);

  // Switches the web view on or off (the visibility rule decides when).
  void set_webview_visibility(bool visible);

  WebKitWebView* web_view() const;
  WebKitUserContentManager* content_manager() const { return content_manager_.get(); }
  MainWindow& window() { return *window_; }

  // Told each time the web view is switched (tests watch it).
  std::function<void(bool visible)> on_webview_visibility;

  // Told on the main loop as each listing's answer passes a stage on its way
  // to the page ("listing-posted", "listing-encoded", "listing-handed"):
  // where an unlock's time goes, for the benchmarks.
  void set_listing_trace(std::function<void(std::string_view stage)> trace);

 private:
  Shell(const AppConfig& config, ShellOptions options);

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_ready(gpointer self);
  static gboolean on_quit_signal(gpointer self);

  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void on_shape(const WindowShape& shape);

  AppConfig config_;
  ShellOptions options_;
  GRef<WebKitWebsiteDataManager> data_manager_;
  GRef<WebKitWebContext> context_;
  GRef<WebKitUserContentManager> content_manager_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<CommandRunner> runner_;
  // Touched on the main loop only; shared with the replies under way.
  std::shared_ptr<AnswerReuse> answer_reuse_ = std::make_shared<AnswerReuse>();
  using ListingTrace = std::function<void(std::string_view stage)>;
  // Shared with the replies under way, which may outlive a change of it.
  std::shared_ptr<ListingTrace> listing_trace_ = std::make_shared<ListingTrace>();
  // Per slot of the page's listings, the number of the newest one that
  // arrived (read on the command thread too).
  std::map<std::string, std::shared_ptr<std::atomic<std::uint64_t>>> newest_listing_;
  WebviewVisibilitySync visibility_;
  bool loop_running_ = false;
  guint ready_source_ = 0;
  std::vector<SignalConnection> connections_;
};

// A sink for the poller: each report goes to the page as tuq://sync through
// the main loop; reports for a shell that has gone are dropped.
client::EventSink make_event_sink(std::weak_ptr<Shell> shell);

}  // namespace tuq::desktop
