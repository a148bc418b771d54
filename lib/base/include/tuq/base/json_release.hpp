#pragma once
// Lets go of a JSON tree without allocating. nlohmann's destructor (noexcept)
// moves the children of every non-empty array or object onto a vector of its
// own first: one allocation that fails there ends the program. release()
// takes the tree apart leaves first, so that each container is empty when it
// goes, which costs no allocation; the tree is left null.

#include <nlohmann/json.hpp>

namespace tuq::json {

// Depths up to kReleaseDepth are taken apart without allocating; a subtree
// below it is left to the library's destructor.
inline constexpr int kReleaseDepth = 256;

void release(nlohmann::json& tree) noexcept;
void release(nlohmann::ordered_json& tree) noexcept;

// Releases the tree it holds when it goes: for a tree that may be let go of
// while memory runs out (an exception unwinding).
template <class J>
class Released {
 public:
  explicit Released(J& tree) : tree_(&tree) {}
  Released(const Released&) = delete;
  Released& operator=(const Released&) = delete;
  ~Released() { release(*tree_); }

 private:
  J* tree_;
};

}  // namespace tuq::json
