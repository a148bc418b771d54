// tuq-keystroke-host: the desktop program with the product page, built for
// bench/keystroke.mjs only (never installed, never started by the program).
//
//   tuq-keystroke-host --seed N   fills the vault of $APPDATA: registers
//       $TUQ_BENCH_LOGIN with $TUQ_BENCH_PASSWORD on $TUQ_BENCH_SERVER, saves
//       N logins through save_entry, pushes them with sync_now and locks.
//       Nine titles in ten contain a "z", the tenth does not.
//   tuq-keystroke-host --open-all ROUNDS   logs in to that vault as the
//       program does, then ROUNDS times derives the login's keys once and
//       opens every payload once on the threads a first listing uses,
//       printing "floor KDF_MS READ_MS OPEN_MS THREADS N" for each: the
//       floor of unlock → first list.
//   tuq-keystroke-host            starts the program as tuq-desktop does, plus
//       a probe script at document start that prints, through the
//       write-only channel "tuqbench", one "[tuq-bench] …" line per event:
//         login X Y           where the login name field is, once it shows
//         title TEXT          the list title changed (the page is unlocked
//                             and drawn when it names the vault's size)
//         listed AT           the frame after that change, in milliseconds
//                             since the epoch
//         focus ID            an element took the focus (ID its id, or its
//                             tag name when it has none)
//         typed ID N          the field ID (the login form's two) holds N
//                             characters after an input event: how far the
//                             page has taken in what was typed
//         search X Y          where the search box is, in window pixels
//         row X Y, new X Y    where the first row of the list and the "new
//                             entry" button are, after each title line
//         at NAME X Y, spots N   after a view or overlay was shown or
//                             hidden, where each control the bench clicks
//                             to open a screen is (N of them on screen)
//         mark NAME AT        the page marked NAME (a User Timing mark
//                             "tuq:NAME": where a listing's time went),
//                             at AT in milliseconds since the epoch
//         drawn MS AT CHANGED a keystroke in the search box was followed by
//                             a change of the list: MS from the page's key
//                             event to the frame after that change, AT that
//                             frame and CHANGED the change itself, in
//                             milliseconds since the epoch
//   and the host's own lines:
//         acceleration P default D   the web view's hardware-acceleration
//                             policy, and WebKit's own default
//         key AT NAME         a key press, in milliseconds since the epoch,
//                             as the web view is handed it, and its key
//                             name (as xdotool names keys: Return, z)
//         presented AT AREA   the host painted AREA pixels of the web view
//                             into the window, at AT
//         stage NAME AT       a listing's answer passed a stage on the
//                             host's main loop (Shell::set_listing_trace)
//         command NAME MS AT  a command of the page answered, MS its time
//                             on the command thread, AT when it finished
//                             in milliseconds since the epoch
//
// The probe only watches: it reads the event's time stamp and the list's
// nodes, and the channel answers nothing.

#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/data_dir.hpp"
#include "app/startup.hpp"
#include "shell/g_ref.hpp"
#include "shell/signal_connection.hpp"
#include "tuq/base/diag.hpp"
#include "tuq/client/app_state.hpp"
#include "tuq/commands/context.hpp"
#include "tuq/commands/dispatch.hpp"
#include "tuq/crypto/kdf.hpp"
#include "tuq/entry/record.hpp"
#include "tuq/store/store.hpp"
// The listing's own rule for how many threads open a first listing's payloads.
#include "opening_queue.hpp"

namespace {

// The page's key event marks when the page's process took the key; the list
// has changed once a mutation of it arrives after that, and the frame showing
// the change has been produced once a task posted from the next animation
// frame runs. The driver counts from the host's key line, earlier still.
constexpr std::string_view kProbe = R"JS((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tuqbench;
  if (!channel) return;
  const report = (text) => channel.postMessage(String(text));
  let pending = null;

  document.addEventListener("focusin", (event) => {
    const target = event.target;
    if (target instanceof Element) report("focus " + (target.id || target.tagName));
  }, true);

  document.addEventListener("input", (event) => {
    const target = event.target;
    if (!(target instanceof HTMLInputElement)) return;
    if (target.id === "login-name" || target.id === "login-password") report("typed " + target.id + " " + target.value.length);
  }, true);

  window.addEventListener("keydown", (event) => {
    if (!(event.target instanceof Element) || event.target.id !== "search") return;
    pending = { stamp: event.timeStamp, changed: false };
  }, true);

  const afterFrame = (done) => {
    requestAnimationFrame(() => {
      const next = new MessageChannel();
      next.port1.onmessage = () => done(performance.now());
      next.port2.postMessage(0);
    });
  };

  const start = () => {
    const list = document.getElementById("entry-list");
    const empty = document.getElementById("list-empty");
    const title = document.getElementById("list-title");
    const search = document.getElementById("search");
    if (!list || !empty || !title || !search) {
      report("missing the list, its title or the search box");
      return;
    }
    // The list's rows and spacers, or the note that stands in for an empty list.
    const changed = new MutationObserver(() => {
      if (!pending || pending.changed) return;
      const keystroke = pending;
      keystroke.changed = true;
      const changedAt = performance.timeOrigin + performance.now();
      afterFrame((end) => {
        report("drawn " + (end - keystroke.stamp).toFixed(2) + " " + (performance.timeOrigin + end).toFixed(2) +
               " " + changedAt.toFixed(2));
        if (pending === keystroke) pending = null;
      });
    });
    changed.observe(list, { childList: true });
    changed.observe(empty, { attributes: true, childList: true });
    let lastTitle = "";
    new MutationObserver(() => {
      const text = title.textContent;
      if (text === lastTitle) return;
      lastTitle = text;
      const box = search.getBoundingClientRect();
      report("title " + text);
      afterFrame((end) => report("listed " + (performance.timeOrigin + end).toFixed(2)));
      report("search " + Math.round(box.left + box.width / 2) + " " + Math.round(box.top + box.height / 2));
      // Where the pointer rests in bench/idle_paint.mjs: the first row and the "new entry" button.
      const row = list.querySelector(".entry-row");
      const create = document.getElementById("new-entry");
      for (const [name, node] of [["row", row], ["new", create]]) {
        const at = node ? node.getBoundingClientRect() : null;
        if (at && at.width > 0) report(name + " " + Math.round(at.left + at.width / 2) + " " + Math.round(at.top + at.height / 2));
      }
    }).observe(title, { childList: true, characterData: true, subtree: true });
    // Where the driver clicks to open each screen, whenever a view or an
    // overlay is shown or hidden: "at NAME X Y" for each control on screen.
    const spots = [
      ["search", "#search"], ["row", "#entry-list .entry-row"], ["new", "#new-entry"],
      ["import", "#to-import"], ["account", "#account-toggle"], ["settings", "#to-settings"],
      ["sync-tab", "[data-settings-tab=sync]"], ["settings-back", "#settings-back"],
      ["detail-back", "#detail-back"], ["account-centre", "#to-account"], ["account-back", "#account-back"],
    ];
    let spotting = false;
    const reportSpots = () => {
      spotting = false;
      let shown = 0;
      for (const [name, selector] of spots) {
        const node = document.querySelector(selector);
        const at = node ? node.getBoundingClientRect() : null;
        if (at && at.width > 0 && at.height > 0) {
          report("at " + name + " " + Math.round(at.left + at.width / 2) + " " + Math.round(at.top + at.height / 2));
          shown += 1;
        }
      }
      report("spots " + shown);
    };
    new MutationObserver(() => {
      if (spotting) return;
      spotting = true;
      afterFrame(reportSpots);
    }).observe(document.body, { attributes: true, attributeFilter: ["hidden"], subtree: true });
  };
  // The login name field, once it shows: the driver clicks into it.
  const findLogin = () => {
    const name = document.getElementById("login-name");
    const box = name ? name.getBoundingClientRect() : null;
    if (!box || box.width === 0 || box.height === 0) {
      requestAnimationFrame(findLogin);
      return;
    }
    report("login " + Math.round(box.left + box.width / 2) + " " + Math.round(box.top + box.height / 2));
  };
  requestAnimationFrame(findLogin);
  // The page's own marks of where a listing's time went (User Timing).
  if (typeof PerformanceObserver === "function") {
    new PerformanceObserver((marks) => {
      for (const mark of marks.getEntries()) {
        if (mark.name.startsWith("tuq:")) report("mark " + mark.name.slice(4) + " " + (performance.timeOrigin + mark.startTime).toFixed(2));
      }
    }).observe({ type: "mark" });
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
)JS";

gboolean on_bench_message(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer) {
  auto null = tuq::desktop::GRef<JSCValue>::adopt(jsc_value_new_null(jsc_value_get_context(value)));
  webkit_script_message_reply_return_value(reply, null.get());
  if (!jsc_value_is_string(value)) return TRUE;
  tuq::diag::line("[tuq-bench] " +
                  std::string(tuq::desktop::adopt_string(jsc_value_to_string(value)).get()));
  return TRUE;
}

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

int fail(const std::string& what, const tuq::commands::Reply& reply) {
  std::fprintf(stderr, "tuq-keystroke-host: %s: %s\n", what.c_str(), reply.json.c_str());
  return 1;
}

nlohmann::json sample_login(int i) {
  const std::string n = std::to_string(i);
  return {{"kind", "login"},
          {"title", (i % 10 == 0 ? "Market " : "Bazaar ") + n},
          {"fields",
           {{"username", "user" + n + "@example.com"},
            {"urls", "https://shop" + std::to_string(i % 50) + ".example.org/login"},
            {"password", "pw-" + std::to_string(i * 7919) + "-Xq9!"}}}};
}

int seed(int count) {
  const std::string login = env_text("TUQ_BENCH_LOGIN");
  const std::string password = env_text("TUQ_BENCH_PASSWORD");
  const std::string server = env_text("TUQ_BENCH_SERVER");
  if (login.empty() || password.empty() || server.empty()) {
    std::fprintf(stderr, "tuq-keystroke-host: set TUQ_BENCH_LOGIN, _PASSWORD and _SERVER\n");
    return 2;
  }
  const std::filesystem::path dir = tuq::desktop::data_dir();
  std::filesystem::create_directories(dir);
  auto opened = tuq::store::Store::open((dir / "tuq.db").string());
  if (!opened.ok()) {
    std::fprintf(stderr, "tuq-keystroke-host: %s\n", opened.error().display().c_str());
    return 1;
  }
  tuq::client::AppState state(std::move(opened).value(), server);
  tuq::commands::Context context{state, dir, nullptr};
  const auto run = [&](std::string_view name, const nlohmann::json& args) {
    return tuq::commands::dispatch(context, name, args.dump());
  };

  auto reply = run("set_server_url", {{"url", server}});
  if (!reply.ok) return fail("set_server_url", reply);
  state.set_online_allowed(true);
  reply = run("generate_recovery_code", nlohmann::json::object());
  if (!reply.ok) return fail("generate_recovery_code", reply);
  const std::string code = nlohmann::json::parse(reply.json).get<std::string>();
  reply = run("register", {{"loginName", login}, {"password", password}, {"recoveryCode", code}});
  if (!reply.ok) return fail("register", reply);
  for (int i = 0; i < count; ++i) {
    reply = run("save_entry", sample_login(i));
    if (!reply.ok) return fail("save_entry", reply);
  }
  reply = run("sync_now", nlohmann::json::object());
  if (!reply.ok) return fail("sync_now", reply);
  reply = run("lock", nlohmann::json::object());
  if (!reply.ok) return fail("lock", reply);
  std::fprintf(stderr, "tuq-keystroke-host: seeded %d entries\n", count);
  return 0;
}

// A row's sealed payload and what it is filed under, copied out of the store.
struct SealedRow {
  std::string uuid;
  std::string kind;
  std::vector<std::uint8_t> payload;
};

// The floor of unlock → first list, once per round: one Argon2id of the
// login (what the login key costs before any request), then reading every
// row and opening every payload on as many threads as the first listing
// opens them on (the command thread and its helpers: one per core this
// process may run on, at most eight). Prints
// "floor KDF_MS READ_MS OPEN_MS THREADS N" for each round.
int open_all(int rounds) {
  const std::filesystem::path dir = tuq::desktop::data_dir();
  auto opened = tuq::store::Store::open((dir / "tuq.db").string());
  if (!opened.ok()) {
    std::fprintf(stderr, "tuq-keystroke-host: %s\n", opened.error().display().c_str());
    return 1;
  }
  tuq::client::AppState state(std::move(opened).value(), env_text("TUQ_BENCH_SERVER"));
  tuq::commands::Context context{state, dir, nullptr};
  state.set_online_allowed(true);
  const std::string login_name = env_text("TUQ_BENCH_LOGIN");
  const std::string password = env_text("TUQ_BENCH_PASSWORD");
  const nlohmann::json login = {{"loginName", login_name}, {"password", password}};
  const auto reply = tuq::commands::dispatch(context, "login", login.dump());
  if (!reply.ok) return fail("login", reply);
  const std::size_t threads = tuq::commands::detail::listing_helpers(0) + 1;
  using Clock = std::chrono::steady_clock;
  using Ms = std::chrono::duration<double, std::milli>;
  for (int round = 0; round < rounds; ++round) {
    const auto derive_started = Clock::now();
    const auto derived = tuq::crypto::kdf::derive(
        login_name,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(password.data()),
                                      password.size()),
        tuq::crypto::KdfWork::Normal);
    const Ms derive_took = Clock::now() - derive_started;
    if (!derived.ok()) {
      std::fprintf(stderr, "tuq-keystroke-host: the derivation failed\n");
      return 1;
    }
    std::atomic<std::size_t> count{0};
    Ms read_took{};
    Ms open_took{};
    auto walked = state.with_unlocked_session(
        [&](tuq::client::Session& session,
            tuq::store::Store& store) -> tuq::client::CommandResult<void> {
          const auto read_started = Clock::now();
          std::vector<SealedRow> rows;
          auto visited = store.visit_records(std::nullopt, std::nullopt, false,
                                             [&](const tuq::store::RecordView& row) {
                                               const auto payload = row.payload();
                                               rows.push_back({std::string(row.record_uuid),
                                                               std::string(row.kind),
                                                               {payload.begin(), payload.end()}});
                                             });
          if (!visited.ok()) return tuq::fail(tuq::client::CommandError(visited.error()));
          read_took = Clock::now() - read_started;
          const auto open_started = Clock::now();
          std::atomic<std::size_t> next{0};
          const auto open_rows = [&] {
            for (std::size_t i = next++; i < rows.size(); i = next++) {
              auto payload = tuq::entry::record::open_payload(
                  session.vault_key(), rows[i].payload, rows[i].uuid,
                  tuq::entry::EntryKind::parse(rows[i].kind));
              if (payload.ok()) ++count;
            }
          };
          std::vector<std::thread> helpers;
          for (std::size_t t = 1; t < threads; ++t)
            helpers.emplace_back(open_rows);
          open_rows();
          for (std::thread& helper : helpers)
            helper.join();
          open_took = Clock::now() - open_started;
          return {};
        });
    if (!walked.ok()) {
      std::fprintf(stderr, "tuq-keystroke-host: %s\n", walked.error().message().c_str());
      return 1;
    }
    std::fprintf(stderr, "floor %.2f %.2f %.2f %zu %zu\n", derive_took.count(), read_took.count(),
                 open_took.count(), threads, count.load());
  }
  return 0;
}

// After the web view has painted into the window: the frame the page's
// process sent is in the window's pixels, and under Xvfb on screen once the
// paint is flushed, within the same main-loop turn. AREA is the part of the
// view that was painted: a caret's blink is a few hundred pixels, a list
// drawn anew most of the view.
gboolean on_view_painted(GtkWidget*, cairo_t* cr, gpointer) {
  double x1 = 0;
  double y1 = 0;
  double x2 = 0;
  double y2 = 0;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  char line[96];
  std::snprintf(line, sizeof line, "[tuq-bench] presented %.2f %.0f",
                static_cast<double>(g_get_real_time()) / 1000.0, (x2 - x1) * (y2 - y1));
  tuq::diag::line(line);
  return FALSE;
}

const char* policy_name(WebKitHardwareAccelerationPolicy policy) {
  switch (policy) {
    case WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS:
      return "always";
    case WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER:
      return "never";
    default:
      return "on-demand";
  }
}

// Runs before the web view's own handling of the key, which passes it on to
// the page's process.
gboolean on_key_press(GtkWidget*, GdkEvent* event, gpointer) {
  const char* name = gdk_keyval_name(event->key.keyval);
  char line[96];
  std::snprintf(line, sizeof line, "[tuq-bench] key %.2f %s",
                static_cast<double>(g_get_real_time()) / 1000.0, name != nullptr ? name : "?");
  tuq::diag::line(line);
  return FALSE;
}

std::vector<tuq::desktop::SignalConnection>& bench_connections() {
  static auto* connections = new std::vector<tuq::desktop::SignalConnection>();  // until _Exit
  return *connections;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--seed") {
    const int code = seed(std::atoi(argv[2]));
    std::fflush(nullptr);
    std::_Exit(code);
  }
  if (argc == 3 && std::string_view(argv[1]) == "--open-all") {
    const int code = open_all(std::atoi(argv[2]));
    std::fflush(nullptr);
    std::_Exit(code);
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: tuq-keystroke-host [--seed N | --open-all ROUNDS]\n");
    return 2;
  }
  tuq::desktop::StartupHooks hooks;
  // Where a keystroke's time goes: each command's own time on the command thread.
  hooks.dispatch = [](const tuq::commands::Context& ctx, std::string_view name,
                      std::string_view args) {
    const auto started = std::chrono::steady_clock::now();
    tuq::commands::Reply reply = tuq::commands::dispatch(ctx, name, args);
    const std::chrono::duration<double, std::milli> took =
        std::chrono::steady_clock::now() - started;
    char ms[64];
    std::snprintf(ms, sizeof ms, " %.2f %.2f", took.count(),
                  static_cast<double>(g_get_real_time()) / 1000.0);
    tuq::diag::line("[tuq-bench] command " + std::string(name) + ms);
    return reply;
  };
  hooks.on_shell = [](const std::shared_ptr<tuq::desktop::Shell>& shell,
                      const std::shared_ptr<tuq::client::AppState>&) {
    WebKitUserContentManager* manager = shell->content_manager();
    const std::string probe(kProbe);
    auto script = tuq::desktop::GRef<WebKitUserScript>::adopt(
        webkit_user_script_new(probe.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "tuqbench",
                                                                           nullptr);
    bench_connections().emplace_back(manager, "script-message-with-reply-received::tuqbench",
                                     G_CALLBACK(on_bench_message), nullptr);
    bench_connections().emplace_back(shell->web_view(), "key-press-event", G_CALLBACK(on_key_press),
                                     nullptr);
    shell->set_listing_trace([](std::string_view stage) {
      char at[48];
      std::snprintf(at, sizeof at, " %.2f", static_cast<double>(g_get_real_time()) / 1000.0);
      tuq::diag::line("[tuq-bench] stage " + std::string(stage) + at);
    });
    // After the view's own drawing; never disconnected (the program ends by _Exit).
    g_signal_connect_after(shell->web_view(), "draw", G_CALLBACK(on_view_painted), nullptr);
    // What the shell chose, and what WebKit would have used without a choice.
    auto defaults = tuq::desktop::GRef<WebKitSettings>::adopt(webkit_settings_new());
    tuq::diag::line(std::string("[tuq-bench] acceleration ") +
                    policy_name(webkit_settings_get_hardware_acceleration_policy(
                        webkit_web_view_get_settings(shell->web_view()))) +
                    " default " +
                    policy_name(webkit_settings_get_hardware_acceleration_policy(defaults.get())));
  };
  const int code = tuq::desktop::run_desktop(hooks);
  // As tuq-desktop: the poller thread is never joined.
  std::fflush(nullptr);
  std::_Exit(code);
}
