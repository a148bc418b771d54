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

// Nesting depth of a tree (a scalar is 0), counted without recursion; stops
// counting at `limit`.
template <class BasicJson>
int nesting_depth(const BasicJson& root, int limit) {
  std::vector<std::pair<const BasicJson*, int>> todo{{&root, 0}};
  int deepest = 0;
  while (!todo.empty()) {
    auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    if (depth + 1 > deepest) deepest = depth + 1;
    if (deepest >= limit) return deepest;
    for (const auto& child : *v)
      todo.emplace_back(&child, depth + 1);
  }
  return deepest;
}

}  // namespace tuq::commands::detail
