#include "tuq/base/json_release.hpp"

#include <iterator>

namespace tuq::json {
namespace {

template <class J>
bool is_leaf(const J& v) {
  return !v.is_structured() || v.empty();
}

// The last child still to take apart, after dropping the leaves behind it;
// none when the container is empty now.
template <class J>
J* last_container(J& node) {
  if (node.is_array()) {
    auto& items = node.template get_ref<typename J::array_t&>();
    while (!items.empty() && is_leaf(items.back()))
      items.pop_back();
    return items.empty() ? nullptr : &items.back();
  }
  if (node.is_object()) {
    auto& members = node.template get_ref<typename J::object_t&>();
    while (!members.empty() && is_leaf(std::prev(members.end())->second))
      members.erase(std::prev(members.end()));
    return members.empty() ? nullptr : &std::prev(members.end())->second;
  }
  return nullptr;
}

template <class J>
void release_tree(J& root) noexcept {
  J* path[kReleaseDepth];
  int depth = 0;
  path[depth++] = &root;
  while (depth > 0) {
    J* child = last_container(*path[depth - 1]);
    if (child == nullptr) {
      --depth;
    } else if (depth < kReleaseDepth) {
      path[depth++] = child;
    } else {
      // Deeper than the path holds: the library takes this one apart.
      *child = nullptr;
    }
  }
  root = nullptr;
}

}  // namespace

void release(nlohmann::json& tree) noexcept {
  release_tree(tree);
}

void release(nlohmann::ordered_json& tree) noexcept {
  release_tree(tree);
}

}  // namespace tuq::json
