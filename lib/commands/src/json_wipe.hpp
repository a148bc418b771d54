#pragma once
// Wiping every string inside a JSON tree, for argument objects and answers
// that carry passwords and entry values. Walks with its own stack, so a
// deeply nested value cannot exhaust the thread's.

#include <vector>

#include "tuq/base/wipe.hpp"

namespace tuq::commands::detail {

template <class BasicJson>
void wipe_strings(BasicJson& root) {
  std::vector<BasicJson*> todo{&root};
  while (!todo.empty()) {
    BasicJson* v = todo.back();
    todo.pop_back();
    if (v->is_string()) {
      wipe(v->template get_ref<typename BasicJson::string_t&>());
    } else if (v->is_structured()) {
      for (auto& child : *v)
        todo.push_back(&child);
    }
  }
}

}  // namespace tuq::commands::detail
