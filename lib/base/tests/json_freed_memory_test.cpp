// Reading a JSON text that holds a password (a command's arguments, an
// entry's plaintext, an answer) must leave no copy of it, whole or in part,
// in a heap block freed on the way, however the reading ends: the only copy
// is the value's own string, which the caller wipes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "freed_memory/freed_memory_probe.hpp"
#include "tuq/base/json.hpp"
#include "tuq/base/json_wiping.hpp"

namespace tuq::json {
namespace {

// Pieces of the password told apart, with escapes between them, so that the
// reader has to decode it and a buffer grown while doing so would hold a
// prefix of it.
std::vector<std::string> pieces() {
  std::vector<std::string> out;
  for (int i = 0; i < 12; ++i)
    out.push_back("Tq-json-probe-" + std::to_string(i) + "-9b1d4e7a");
  return out;
}
const char* const kEscapes[] = {"\\\"", "\\\\", "\\u00e9", "\\n", "\\ud83d\\ude00", "\\/"};
const char* const kDecoded[] = {"\"", "\\", "\u00e9", "\n", "\U0001F600", "/"};

struct Secret {
  std::string escaped;  // as it stands in the text
  std::string password;
  std::vector<std::string> needles;  // each piece, and each piece with the escape after it
};

Secret make_secret() {
  Secret s;
  const auto parts = pieces();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t e = i % std::size(kEscapes);
    s.escaped += parts[i] + kEscapes[e];
    s.password += parts[i] + kDecoded[e];
    s.needles.push_back(parts[i]);
    s.needles.push_back(parts[i] + kDecoded[e]);
  }
  return s;
}

TEST(StrictJsonFreedMemory, APasswordReadLeavesNoCopyInFreedMemory) {
  const Secret secret = make_secret();
  const std::string member = "\"password\":\"" + secret.escaped + "\"";
  struct Case {
    const char* what;
    std::string text;
    bool taken;
  };
  const Case cases[] = {
      {"taken", R"({"kind":"login","fields":{"username":"u",)" + member + R"(},"notes":"n"})",
       true},
      {"cut short after it", R"({"fields":{)" + member + R"(},"notes":"n)", false},
      {"a repeated key after it", R"({"fields":{)" + member + R"(,"password":"x"}})", false},
      {"the value of a repeated key", R"({"fields":{"password":"x",)" + member + "}}", false},
  };
  for (const Case& c : cases) {
    std::string held;  // the needles some freed block still held
    for (const std::string& needle : secret.needles) {
      bool seen = false;
      {
        tuq::testing::FreedMemoryProbe probe(needle);
        {
          auto r = parse(c.text);
          ASSERT_EQ(r.ok(), c.taken) << c.what;
          if (r.ok()) {
            EXPECT_TRUE(r->at("fields").at("password").get_ref<const std::string&>() ==
                        secret.password);
            wipe_strings(*r);
          }
        }
        seen = probe.seen();
      }
      if (seen) held += " " + needle;
    }
    EXPECT_TRUE(held.empty()) << c.what << ": freed buffers held" << held;
  }
}

}  // namespace
}  // namespace tuq::json
