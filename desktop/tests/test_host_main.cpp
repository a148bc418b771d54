// tuq-desktop-testhost: the desktop program serving the window tests' page,
// with a test channel of its own (the script-message handler "tuqtest") and
// one extra command outside the real table, "__test_block", which holds the
// command thread until the page sends "release" (each release lets one
// block answer). Channel messages:
//   report:TEXT   printed as "[tuq-test] TEXT"
//   release       lets "__test_block" answer
//   emit-sync     sends a tuq://sync report through the poller's sink
// TUQ_TEST_PAGE names another page of the test pages to open ("/sync.html");
// the command "__test_env" answers {role, server, login, password} from
// TUQ_TEST_ROLE, TUQ_TEST_SERVER, TUQ_TEST_LOGIN and TUQ_TEST_PASSWORD.
// "list_entries" with a "variant" answers one of the made-up listings of
// test_listing(), large enough to travel in pieces, and "__test_listing_text"
// with the same variant answers that listing's text as a JSON string, for the
// page to compare what it was handed with; "__test_built" answers the
// variants of the listings built since it was last asked, in order. A
// listing with "announce" sends the page the event "tuq://test-building"
// while it is built, before its answer: with "announce":"hold" it then
// waits for "release" as "__test_block" does.

#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/startup.hpp"
#include "shell/g_ref.hpp"
#include "shell/main_loop_post.hpp"
#include "shell/signal_connection.hpp"
#include "tuq/base/diag.hpp"
#include "tuq/client/sync_report.hpp"

namespace {

using tuq::desktop::Shell;

struct TestChannel {
  std::mutex mutex;
  std::condition_variable released_changed;
  bool released = false;
  // Touched on the command thread only.
  std::vector<int> built;
  tuq::client::EventSink sink;
  std::weak_ptr<Shell> shell;
  tuq::desktop::SignalConnection connection;
};

TestChannel& channel() {
  static TestChannel* instance = new TestChannel();  // lives until _Exit
  return *instance;
}

// Holds the command thread until the page sends "release".
void wait_for_release() {
  std::unique_lock lock(channel().mutex);
  channel().released_changed.wait(lock, [] { return channel().released; });
  channel().released = false;
}

gboolean on_test_message(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer) {
  auto null = tuq::desktop::GRef<JSCValue>::adopt(jsc_value_new_null(jsc_value_get_context(value)));
  webkit_script_message_reply_return_value(reply, null.get());
  if (!jsc_value_is_string(value)) return TRUE;
  const std::string text = tuq::desktop::adopt_string(jsc_value_to_string(value)).get();
  if (text.rfind("report:", 0) == 0) {
    tuq::diag::line("[tuq-test] " + text.substr(7));
  } else if (text == "release") {
    std::lock_guard lock(channel().mutex);
    channel().released = true;
    channel().released_changed.notify_all();
  } else if (text == "emit-sync") {
    tuq::client::SyncReport report;
    report.pulled = 3;
    report.pushed = 1;
    report.at = 1234;
    (void)channel().sink(report);
  }
  return TRUE;
}

// Listings of 2,000 rows with the characters that matter to their pieces
// (UTF-16 pairs, quotes, backslashes, commas and brackets in strings):
// 0 the first; 1 without every seventh row; 2 with a row changed, one gone
// and one new; 3 all new; 4 three rows, too few to reuse; 5 rows of the
// command's own shape, which go in the compact form; 6 those with every
// tenth changed.
std::string command_listing(bool changed) {
  static const char* const kTitles[] = {"栖云", "😀 z", "a,b", "],[", "\"}", "\\", "\t", "𝄞"};
  nlohmann::ordered_json listing = nlohmann::ordered_json::array();
  for (int i = 0; i < 2000; ++i) {
    std::string title = std::string(kTitles[i % 8]) + " " + std::to_string(i);
    if (changed && i % 10 == 0) title += " 改";
    nlohmann::ordered_json status = nullptr;
    if (i % 3 == 1) status = {{"kind", "temporary_ban"}, {"label", "临时封禁"}, {"until", i}};
    if (i % 3 == 2) status = {{"kind", "permanent_ban"}, {"label", "永久封禁"}, {"until", nullptr}};
    listing.push_back(
        {{"uuid", "row-" + std::to_string(i)},
         {"kind", i % 2 ? "game" : "login"},
         {"kind_label", i % 2 ? "游戏" : "登录"},
         {"title", title},
         {"subtitle", i % 2 ? nlohmann::ordered_json("玩家 " + title) : nullptr},
         {"website", i % 4 ? nlohmann::ordered_json("https://例子.cn/" + title) : nullptr},
         {"favorite", i % 5 == 0},
         {"status", status},
         {"sync_state", i % 7 ? "synced" : "dirty"},
         {"deleted", i % 11 == 0},
         {"created_at", 1797000000000 + i},
         {"updated_at", i % 2 ? 0 : -i}});
  }
  return listing.dump();
}

std::string test_listing(int variant) {
  if (variant == 5 || variant == 6) return command_listing(variant == 6);
  static const char* const kTitles[] = {"栖云", "😀 z", "a,b", "],[", "\"}", "\\", "\t", "𝄞"};
  const int rows = variant == 4 ? 3 : 2000;
  nlohmann::json listing = nlohmann::json::array();
  for (int i = 0; i < rows; ++i) {
    if (variant == 1 && i % 7 == 0) continue;
    if (variant == 2 && i == 100) continue;
    std::string title = std::string(kTitles[i % 8]) + " " + std::to_string(i);
    if (variant == 3 || (variant == 2 && i == 5)) title += " 改";
    listing.push_back({{"uuid", "row-" + std::to_string(i)},
                       {"title", title},
                       {"status", i % 3 ? nlohmann::json() : nlohmann::json{{"until", i}}}});
    if (variant == 2 && i == 300) listing.push_back({{"uuid", "new"}, {"title", "新"}});
  }
  return listing.dump();
}

}  // namespace

int main() {
  tuq::desktop::StartupHooks hooks;
  hooks.dispatch = [](const tuq::commands::Context& ctx, std::string_view name,
                      std::string_view args) {
    if (name == "__test_env") {
      const auto env = [](const char* variable) {
        const char* value = std::getenv(variable);
        return std::string(value ? value : "");
      };
      const nlohmann::json answer = {{"role", env("TUQ_TEST_ROLE")},
                                     {"server", env("TUQ_TEST_SERVER")},
                                     {"login", env("TUQ_TEST_LOGIN")},
                                     {"password", env("TUQ_TEST_PASSWORD")}};
      return tuq::commands::Reply{true, answer.dump()};
    }
    if (name == "list_entries" || name == "__test_listing_text") {
      const auto parsed = nlohmann::json::parse(args, nullptr, false);
      if (parsed.is_object() && parsed.contains("variant")) {
        const int variant = parsed["variant"].get<int>();
        if (name == "list_entries") channel().built.push_back(variant);
        if (name == "list_entries" && parsed.contains("announce")) {
          // Posted to the main loop ahead of the answer, so the page has it first.
          tuq::desktop::post_to_main_loop([shell = channel().shell, variant] {
            if (auto alive = shell.lock())
              alive->emit("tuq://test-building", nlohmann::json(variant).dump());
          });
          if (parsed["announce"] == "hold") wait_for_release();
        }
        const std::string text = test_listing(variant);
        return tuq::commands::Reply{true,
                                    name == "list_entries" ? text : nlohmann::json(text).dump()};
      }
    }
    if (name == "__test_block") {
      wait_for_release();
      return tuq::commands::Reply{true, "\"released\""};
    }
    if (name == "__test_built") {
      const nlohmann::json built = std::exchange(channel().built, {});
      return tuq::commands::Reply{true, built.dump()};
    }
    return tuq::commands::dispatch(ctx, name, args);
  };
  hooks.on_shell = [](const std::shared_ptr<Shell>& shell,
                      const std::shared_ptr<tuq::client::AppState>&) {
    WebKitUserContentManager* manager = shell->content_manager();
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "tuqtest",
                                                                           nullptr);
    channel().connection =
        tuq::desktop::SignalConnection(manager, "script-message-with-reply-received::tuqtest",
                                       G_CALLBACK(on_test_message), nullptr);
    channel().sink = tuq::desktop::make_event_sink(shell);
    channel().shell = shell;
    shell->on_webview_visibility = [](bool visible) {
      tuq::diag::line(std::string("[tuq-test] webview-visible ") + (visible ? "true" : "false"));
    };
  };
  if (const char* page = std::getenv("TUQ_TEST_PAGE")) hooks.page = page;
  const int code = tuq::desktop::run_desktop(hooks);
  std::fflush(nullptr);
  std::_Exit(code);
}
