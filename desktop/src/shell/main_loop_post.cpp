/*
 * Queues a heap-held task as a one-shot GLib source, which runs it on the main loop and then frees
 * it.
 */
#include "shell/main_loop_post.hpp"

#include <glib.h>

#include <exception>
#include <string>
#include <utility>

#include "tuq/base/diag.hpp"

namespace tuq::desktop {
namespace {

gboolean run_once(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  // An exception must not unwind through GLib's C frames, so it ends here as a log line.
  try {
    (*task)();
  } catch (const std::exception& e) {
    diag::line(std::string("[tuq] 主线程任务出错：") + e.what());
  } catch (...) {
    diag::line("[tuq] 主线程任务出错");
  }
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void post_to_main_loop(std::function<void()> task) {
  auto* owned = new std::function<void()>(std::move(task));
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, owned, free_task);
}

}  // namespace tuq::desktop
