#include "app/update_wiring.hpp"

#ifdef TUQ_HAVE_UPDATER
#include <gtk/gtk.h>

#include "shell/main_loop_post.hpp"
#include "tuq/desktop/update/http_updater.hpp"
#include "tuq/desktop/update/update_commands.hpp"
#include "tuq/desktop/update/updater_config.hpp"
#endif

namespace tuq::desktop {

std::unique_ptr<commands::UpdateService> make_update_service() {
#ifdef TUQ_HAVE_UPDATER
  // Once the installer runs, the program ends as if the window were closed.
  auto request_exit = [] { post_to_main_loop([] { gtk_main_quit(); }); };
  return std::make_unique<update::UpdateCommands>(
      std::make_unique<update::HttpUpdaterSource>(update::built_in_config(), request_exit));
#else
  return nullptr;
#endif
}

}  // namespace tuq::desktop
