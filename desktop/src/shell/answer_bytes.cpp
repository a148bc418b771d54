/*
 * Moves the answer to a heap string that the bytes point into, uncopied; their free function wipes
 * it before deleting.
 */
#include "shell/answer_bytes.hpp"

#include <utility>

#include "tuq/base/wipe.hpp"

namespace tuq::desktop {

GBytes* answer_bytes(std::string text) {
  auto* held = new std::string(std::move(text));
  return g_bytes_new_with_free_func(
      held->data(), held->size(),
      [](gpointer it) {
        auto* text = static_cast<std::string*>(it);
        wipe(*text);
        delete text;
      },
      held);
}

}  // namespace tuq::desktop
