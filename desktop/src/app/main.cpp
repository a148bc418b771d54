// tuq-desktop: the 栖云 desktop program.

#include <cstdio>
#include <cstdlib>

#include "app/startup.hpp"
#include "tuq/base/memory_reserve.hpp"

int main() {
  // Before any thread: an allocation that fails anywhere then ends as that
  // operation's error, not as an abort while what it held is let go.
  tuq::memory::keep_reserve();
  const int code = tuq::desktop::run_desktop();
  // The poller thread runs for the life of the process and is never joined:
  // end without running static destructors under it.
  std::fflush(nullptr);
  std::_Exit(code);
}
