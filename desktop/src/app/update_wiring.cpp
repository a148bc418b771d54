#include "app/update_wiring.hpp"

#ifdef TUQ_HAVE_UPDATER
#include "tuq/desktop/updater.hpp"
#endif

namespace tuq::desktop {

std::unique_ptr<commands::UpdateService> make_update_service() {
#ifdef TUQ_HAVE_UPDATER
  return make_updater();
#else
  return nullptr;
#endif
}

}  // namespace tuq::desktop
