#pragma once
// Hands work from another thread to the GTK main loop.

#include <functional>

namespace tuq::desktop {

// Runs `task` once on the default main context. The closure is freed by the
// source's destroy-notify, on the main loop after it ran, or whenever the
// source is dropped without running; a task must therefore own (not borrow)
// everything it touches, or check that it is still there.
void post_to_main_loop(std::function<void()> task);

}  // namespace tuq::desktop
