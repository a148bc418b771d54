#include "tuq/base/json_release.hpp"

#include <gtest/gtest.h>

namespace tuq::json {
namespace {

// Trees of every shape come apart to null: wide, mixed, and deeper than the
// path release() keeps (the rest goes to the library's destructor).
TEST(JsonRelease, EveryTreeEndsNull) {
  nlohmann::json wide = nlohmann::json::object();
  for (int i = 0; i < 500; ++i)
    wide["k" + std::to_string(i)] = {{"a", {1, 2, {{"b", "text"}}}},
                                     {"c", nlohmann::json::array()}};
  nlohmann::json deep = 1;
  for (int i = 0; i < kReleaseDepth * 3; ++i)
    deep = nlohmann::json::array({std::move(deep), "s"});
  nlohmann::ordered_json ordered = {{"z", {{"y", {1, 2}}}}, {"a", "b"}};
  for (nlohmann::json* tree : {&wide, &deep}) {
    release(*tree);
    EXPECT_TRUE(tree->is_null());
  }
  release(ordered);
  EXPECT_TRUE(ordered.is_null());
  {
    nlohmann::json held = {{"x", {1, {2, 3}}}};
    const Released let_go(held);
  }
}

}  // namespace
}  // namespace tuq::json
