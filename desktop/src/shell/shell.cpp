/*
 * Builds the window around a web view and carries messages between the page and the host. A page
 * message is checked and parsed, then handled at once or submitted to the command runner, whose
 * reply callback answers the page later; events go the other way as a script run in the page.
 * Setup order matters: the scheme, host script, settings and signal handlers are all in place
 * before the first load. Signal handlers hold a plain pointer to the shell, so they are
 * disconnected before the window goes, while reply callbacks share ownership of what they use.
 */
#include "shell/shell.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "shell/acceleration_policy.hpp"
#include "shell/answer_bytes.hpp"
#include "shell/answer_reuse.hpp"
#include "shell/clipboard_clearing.hpp"
#include "shell/gl_renderer_probe.hpp"
#include "shell/host_message.hpp"
#include "shell/host_script.hpp"
#include "shell/main_loop_post.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/page_scheme.hpp"
#include "shell/steady_caret.hpp"
#include "tuq/base/diag.hpp"
#include "tuq/base/json.hpp"
#include "tuq/base/wipe.hpp"

namespace tuq::desktop {
namespace {

const char* bool_text(bool value) {
  return value ? "true" : "false";
}

// Answers one page message: the text goes into the web view's string as it
// is, its length given, and the page's host script parses it once. The text
// is let go as soon as the string holds it, before the web view copies the
// string out to the page: a listing is tens of megabytes.
void answer(WebKitScriptMessageReply* reply, JSCContext* context, HostReply answered) {
  GRef<JSCValue> text;
  {
    auto bytes = GRef<GBytes>::adopt(answer_bytes(std::move(answered.json)));
    text = GRef<JSCValue>::adopt(jsc_value_new_string_from_bytes(context, bytes.get()));
  }
  // The two outcomes differ in type: success returns the string itself, a failure returns an array
  // whose one item is that string.
  if (answered.ok) {
    webkit_script_message_reply_return_value(reply, text.get());
    return;
  }
  GPtrArray* items = g_ptr_array_new();
  g_ptr_array_add(items, text.get());
  auto error = GRef<JSCValue>::adopt(jsc_value_new_array_from_garray(context, items));
  // The array was made without a free function, so this releases only the container; the string
  // still belongs to `text`.
  g_ptr_array_unref(items);
  webkit_script_message_reply_return_value(reply, error.get());
}

// Before the web view makes its first GL context: the policy is read when
// the page's process starts.
void set_acceleration_policy(WebKitSettings* settings, GdkDisplay* display) {
  const char* variable = std::getenv(std::string(kAccelerationVariable).c_str());
  const AccelerationChoice choice =
      choose_acceleration(variable ? std::optional<std::string_view>(variable) : std::nullopt,
                          [display] { return probe_gl_renderer(display); });
  switch (choice) {
    case AccelerationChoice::WebKitDefault:
      return;
    case AccelerationChoice::Always:
      webkit_settings_set_hardware_acceleration_policy(settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
      return;
    case AccelerationChoice::Never:
      webkit_settings_set_hardware_acceleration_policy(settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
      return;
  }
}

// Before the page's process starts, which is handed the settings then and
// told of each change after.
void set_steady_caret(GtkSettings* settings) {
  if (!settings) return;
  gboolean blink = TRUE;
  gint blink_time = 1200;
  g_object_get(settings, "gtk-cursor-blink", &blink, "gtk-cursor-blink-time", &blink_time, nullptr);
  const auto steady = steady_caret_for({.blink = blink == TRUE, .blink_time_ms = blink_time});
  // No value means the desktop's settings already fit, and they are left untouched.
  if (!steady) return;
  g_object_set(settings, "gtk-cursor-blink-time", steady->blink_time_ms, "gtk-cursor-blink",
               steady->blink ? TRUE : FALSE, nullptr);
}

std::string page_uri(const WindowConfig& window) {
  return std::string(kPageOrigin) + std::string(window.page);
}

}  // namespace

// Only stores its arguments; the steps that can fail are in create(), which can report them.
Shell::Shell(const AppConfig& config, ShellOptions options)
    : config_(config), options_(std::move(options)) {}

Result<std::shared_ptr<Shell>, std::string> Shell::create(const AppConfig& config,
                                                          ShellOptions options) {
  // The constructor is private, which rules out make_shared. The object stays at this address for
  // life, so callbacks below may keep `&me`.
  std::shared_ptr<Shell> shell(new Shell(config, std::move(options)));
  Shell& me = *shell;

  // Web data (local storage above all) is kept under the data directory, so
  // the page's preferences survive a restart.
  const std::string data = (me.options_.web_data_dir / "data").string();
  const std::string cache = (me.options_.web_data_dir / "cache").string();
  me.data_manager_ = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  me.context_ = GRef<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(me.data_manager_.get()));
  // A failed return drops the only reference, and the destructor then runs with no runner and no
  // window; its resets accept empty pointers.
  if (!me.context_) return fail(std::string("建不了网页环境"));
  webkit_web_context_set_cache_model(me.context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_page_scheme(me.context_.get(), config.content_security_policy);

  me.content_manager_ = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  const std::string script(host_script());
  // Injected at document start, the script runs before the page's own scripts; frames inside the
  // page do not get it.
  auto user_script = GRef<WebKitUserScript>::adopt(
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(me.content_manager_.get(), user_script.get());
  const std::string handler(kHostMessageHandler);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          me.content_manager_.get(), handler.c_str(), nullptr)) {
    return fail(std::string("注册不了命令通道"));
  }
  // The signal's detail after "::" limits on_message to messages sent through this one handler.
  me.connections_.emplace_back(me.content_manager_.get(),
                               ("script-message-with-reply-received::" + handler).c_str(),
                               G_CALLBACK(on_message), &me);

  set_steady_caret(gtk_settings_get_default());
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", me.context_.get(),
                              "user-content-manager", me.content_manager_.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  set_acceleration_policy(settings, gtk_widget_get_display(view));

  me.window_ = std::make_unique<MainWindow>(
      config.window, view,
      MainWindow::Callbacks{
          .on_shape = [&me](const WindowShape& shape) { me.on_shape(shape); },
          .on_destroyed =
              [&me] {
                // Quitting is only valid inside a running loop. The window is also destroyed by
                // ~Shell, after run() has returned, and then the flag is false.
                if (me.loop_running_) gtk_main_quit();
              },
      });
  // A web view paints an opaque background by default, which would cover the transparent parts of
  // the window.
  if (me.window_->transparent()) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  }
  me.connections_.emplace_back(view, "decide-policy", G_CALLBACK(on_decide_policy), &me);
  me.connections_.emplace_back(view, "load-changed", G_CALLBACK(on_load_changed), &me);
  me.connections_.emplace_back(view, "create", G_CALLBACK(on_create), &me);

  // Replies travel through post_to_main_loop because the callbacks submitted in handle_message use
  // WebKit objects, which belong to the main thread.
  me.runner_ = std::make_unique<CommandRunner>(me.options_.dispatch, me.options_.is_async,
                                               post_to_main_loop);

  // A page given in the options replaces the configured one and, like it, must bring its own
  // leading slash.
  const std::string page = me.options_.page.empty() ? page_uri(config.window)
                                                    : std::string(kPageOrigin) + me.options_.page;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page.c_str());
  me.window_->show();
  return shell;
}

Shell::~Shell() {
  // Commands under way finish before the window goes; their answers are
  // dropped with the page.
  runner_.reset();
  // The handlers point at this object and each connection holds a reference to its instance, so
  // they are cut before the window and its view are let go.
  connections_.clear();
  window_.reset();
}

// Replaces the function inside the shared object, not the pointer, so replies already under way
// use the new trace from their next stage on.
void Shell::set_listing_trace(std::function<void(std::string_view stage)> trace) {
  *listing_trace_ = std::move(trace);
}

// Needs the window to exist; set_webview_visibility tests for that itself instead of calling this.
WebKitWebView* Shell::web_view() const {
  return WEBKIT_WEB_VIEW(window_->web_view());
}

void Shell::run() {
  // Queued now but run only once the loop turns, so on_ready acts on a live loop.
  ready_source_ = g_idle_add(on_ready, this);
  // Ctrl-C or a plain kill ends the loop as closing the window does, so the
  // web view's storage is written out and running commands finish.
  const guint on_term = g_unix_signal_add(SIGTERM, on_quit_signal, this);
  const guint on_int = g_unix_signal_add(SIGINT, on_quit_signal, this);
  loop_running_ = true;
  gtk_main();
  loop_running_ = false;
  // on_quit_signal keeps its source installed after firing, so both ids are still valid here
  // whichever way the loop ended.
  g_source_remove(on_term);
  g_source_remove(on_int);
  // Non-zero only when the loop ended before on_ready ran; left in place, the idle source would
  // keep a pointer to this shell.
  if (ready_source_ != 0) g_source_remove(std::exchange(ready_source_, 0));
}

gboolean Shell::on_ready(gpointer self) {
  auto* me = static_cast<Shell*>(self);
  // Returning G_SOURCE_REMOVE ends the source, so its id is cleared first; otherwise run() would
  // remove a source that is already gone.
  me->ready_source_ = 0;
  if (me->options_.test_mode) {
    // One window: the main one. The line says self-test in both modes.
    diag::line("[tuq] 自检模式：把 1 个窗口藏起来");
    me->window_->hide();
  }
  return G_SOURCE_REMOVE;
}

gboolean Shell::on_quit_signal(gpointer self) {
  if (static_cast<Shell*>(self)->loop_running_) gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

void Shell::on_shape(const WindowShape& shape) {
  // The rule keeps its state in visibility_ and gives no value when there is nothing to switch.
  if (const auto visible = next_webview_visibility(visibility_, shape)) {
    set_webview_visibility(*visible);
  }
}

void Shell::set_webview_visibility(bool visible) {
  // window_ is empty until create() has assigned it, so a shape reported before that ends in the
  // log line, and the listener is not told.
  GtkWidget* view = window_ ? window_->web_view() : nullptr;
  if (!view) {
    diag::line(std::string("[tuq] 获取 WebView 控制器失败（visible=") + bool_text(visible) +
               "）：窗口里没有 WebView");
    return;
  }
  gtk_widget_set_visible(view, visible ? TRUE : FALSE);
  if (on_webview_visibility) on_webview_visibility(visible);
}

void Shell::emit(std::string_view event, std::string_view payload_json) {
  // The payload is parsed and written out again, so text that is not JSON never becomes part of
  // the script.
  auto payload = json::parse(payload_json);
  if (!payload.ok()) {
    diag::line("[tuq] 事件 " + std::string(event) + " 的内容不是 JSON，没有发给界面");
    return;
  }
  // Both parts as ASCII-only JSON, which is also a JavaScript literal.
  const auto ascii = [](const json::Json& value) {
    // Invalid UTF-8 is replaced, since the strict mode would throw here.
    return value.dump(-1, ' ', true, json::Json::error_handler_t::replace);
  };
  // For the event "e" and the payload {"a":1} the call reads deliver("e", {"a":1}). A document
  // that has not defined the function drops the event silently.
  const std::string script = "(() => { const deliver = window." +
                             std::string(kEventDeliveryFunction) + "; if (deliver) deliver(" +
                             ascii(json::Json(std::string(event))) + ", " + ascii(*payload) +
                             "); })();";
  webkit_web_view_evaluate_javascript(web_view(), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

gboolean Shell::on_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<Shell*>(self)->handle_message(value, reply);
  // TRUE claims the message even when the answer comes later; handle_message takes its own
  // reference to the reply for that case.
  return TRUE;
}

// Checks the page's address, the value's type and the message's form in that order, then acts by
// message kind. Each path either answers before returning or passes a reference to the reply to a
// callback that answers later.
void Shell::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Held by reference because a command's answer is built after this handler has returned.
  auto context = GRef<JSCContext>::ref(jsc_value_get_context(value));
  // Only our own page may talk to the host.
  const char* current = webkit_web_view_get_uri(web_view());
  if (current == nullptr || !is_app_uri(current)) {
    answer(reply, context.get(), rejected_reply("这个页面不能调用宿主"));
    return;
  }
  if (!jsc_value_is_string(value)) {
    answer(reply, context.get(), rejected_reply("宿主消息必须是 JSON 文本"));
    return;
  }
  std::string text = adopt_string(jsc_value_to_string(value)).get();
  auto message = parse_host_message(text);
  // From here on the message must stand on its own: nothing in it may be a view into this text.
  wipe(text);  // it may carry a password or a copied secret
  if (!message.ok()) {
    answer(reply, context.get(), rejected_reply(message.error()));
    return;
  }

  if (auto* invoke = std::get_if<InvokeMessage>(&*message)) {
    const bool listing = invoke->command == kReusedAnswers;
    const bool locking = invoke->command == "lock";
    auto page_reply = GRef<WebKitScriptMessageReply>::ref(reply);
    // Captures shared references and plain values but not `this`, so answering does not depend on
    // the shell. The trace is null for commands other than listings, which makes the `passed`
    // calls do nothing.
    CommandRunner::Done done = [reply = page_reply, context, reuse = answer_reuse_,
                                trace = listing ? listing_trace_ : nullptr, listing, locking,
                                holds = invoke->holds](commands::Reply answered) {
      const auto passed = [&trace](std::string_view stage) {
        if (trace && *trace) (*trace)(stage);
      };
      passed("listing-posted");
      HostReply sent = reply_for(std::move(answered));
      // Only a successful listing is encoded against what the page holds; a failure's text goes
      // out as it is.
      if (listing && sent.ok) sent.json = reuse->encode(std::move(sent.json), holds);
      passed("listing-encoded");
      // Replies reach the page in order: none after this
      // one names the reference, and the page lets it go too.
      if (locking) reuse->forget();
      answer(reply.get(), context.get(), std::move(sent));
      passed("listing-handed");
    };
    // Other commands, and listings that name no slot, are answered in full however many follow
    // them.
    if (!listing || invoke->latest.empty()) {
      runner_->submit(std::move(invoke->command), std::move(invoke->args_json), std::move(done));
      return;
    }
    // A listing of a slot is wanted while no newer one of the slot has
    // arrived; one that is not is answered with the mark the host script
    // settles with the newest one's value: before it is built, or once it
    // is, instead of carrying tens of megabytes the page would drop.
    std::shared_ptr<std::atomic<std::uint64_t>>& newest = newest_listing_[invoke->latest];
    // The counter is shared with the callbacks, so the command thread reads the atomic and never
    // the map, which stays on the main thread.
    if (!newest) newest = std::make_shared<std::atomic<std::uint64_t>>(0);
    // The first listing of a slot gets 1. When a second arrives the counter becomes 2, so the
    // first one's check compares 2 with 1 and fails, while the second's holds.
    const std::uint64_t mine = newest->fetch_add(1) + 1;
    auto wanted = [newest, mine] { return newest->load() == mine; };
    auto superseded = [reply = page_reply, context] {
      answer(reply.get(), context.get(), resolved_reply(kSupersededListing));
    };
    // The check is used twice: the runner receives it with `superseded` for a listing that has
    // gone stale before it is built, and the wrapped callback repeats it for one overtaken during
    // the build.
    runner_->submit(
        std::move(invoke->command), std::move(invoke->args_json),
        [wanted, superseded, done = std::move(done)](commands::Reply answered) {
          if (wanted())
            done(std::move(answered));
          else
            superseded();
        },
        wanted, superseded);
    return;
  }

  if (std::holds_alternative<ListingShownMessage>(*message)) {
    if (options_.on_listing_shown) options_.on_listing_shown();
    answer(reply, context.get(), resolved_reply("null"));
    return;
  }

  if (auto* clear = std::get_if<ClipboardClearMessage>(&*message)) {
    // The outcome arrives through a callback, which owns the reply and the context. The context
    // has been moved away, so nothing after this call may use it.
    clear_clipboard_if_holds(
        std::move(clear->copied), [reply = GRef<WebKitScriptMessageReply>::ref(reply),
                                   context = std::move(context)](bool cleared) {
          answer(reply.get(), context.get(), resolved_reply(cleared ? "true" : "false"));
        });
    return;
  }

  // The last kind left. A new message kind needs its own branch above, or std::get throws here.
  const WindowOp op = std::get<WindowMessage>(*message).op;
  // Operations without a result answer null; only IsMaximized puts a value here.
  std::string value_json = "null";
  switch (op) {
    case WindowOp::Minimize:
      window_->minimize();
      break;
    case WindowOp::ToggleMaximize:
      window_->toggle_maximize();
      break;
    case WindowOp::Close:
      // Answered first: the page goes with the window.
      answer(reply, context.get(), resolved_reply(value_json));
      window_->close();
      // Returning skips the common answer below, so the reply is not used twice.
      return;
    case WindowOp::IsMaximized:
      value_json = window_->is_maximized() ? "true" : "false";
      break;
    case WindowOp::StartDragging:
      window_->start_dragging();
      break;
  }
  answer(reply, context.get(), resolved_reply(value_json));
}

// FALSE leaves a decision to WebKit's default handling; TRUE says it has been settled here.
gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string target = uri ? uri : "";

  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // Only Allow goes through. Inside the view a verdict of OpenInBrowser counts as a refusal and
    // starts no browser.
    if (judge_navigation(target) == NavigationVerdict::Allow) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (judge_new_window(target) == NavigationVerdict::OpenInBrowser) {
    GErrorOut error;
    if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, error.out())) {
      diag::line("[tuq] 打不开浏览器：" + error.message());
    }
  }
  // Reached whether or not a browser was started: the web view itself opens nothing for a
  // new-window request.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void Shell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document holds no reference of the one before.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Shell*>(self)->answer_reuse_->forget();
}

GtkWidget* Shell::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // the page never gets a second web view
}

// The report is turned into text on the calling thread, and only that text crosses to the main
// loop. The weak pointer is locked there, which keeps the shell alive during emit(). Ok means the
// event was posted, not that a page received it.
client::EventSink make_event_sink(std::weak_ptr<Shell> shell) {
  return [shell = std::move(shell)](const client::SyncReport& report) -> Result<void, std::string> {
    // Text beyond ASCII may stay as it is, because emit() parses this and escapes it for the
    // script.
    std::string payload =
        report.to_json().dump(-1, ' ', false, json::Json::error_handler_t::replace);
    post_to_main_loop([shell, payload = std::move(payload)] {
      if (auto alive = shell.lock()) alive->emit(client::kSyncEvent, payload);
    });
    return Ok{};
  };
}

}  // namespace tuq::desktop
