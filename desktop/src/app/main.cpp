// tuq-desktop: the 栖云 desktop program.

#include <cstdio>
#include <cstdlib>

#include "app/startup.hpp"

int main() {
  const int code = tuq::desktop::run_desktop();
  // The poller thread runs for the life of the process and is never joined:
  // end without running static destructors under it.
  std::fflush(nullptr);
  std::_Exit(code);
}
