#pragma once
// The updater behind check_update and install_update, when this build has
// one.

#include <memory>

#include "tuq/commands/update_service.hpp"

namespace tuq::desktop {

// None when the program was built without the updater; the two commands then
// answer that updates are not available.
std::unique_ptr<commands::UpdateService> make_update_service();

}  // namespace tuq::desktop
