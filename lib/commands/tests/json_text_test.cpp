// The host hands a command's answer to the page without reading it again,
// so the writer must always produce one well-formed JSON text: whatever bytes
// an entry holds, the text parses, carries no raw NUL byte (the web view's
// string would end there), and reads back as the tree it was written from.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "../src/json_text.hpp"
#include "tuq/base/json.hpp"
#include "tuq/commands/dto.hpp"

namespace tuq::commands {
namespace {

using detail::JsonText;

// Texts of the kinds that break hand-written JSON: every control byte, the
// quote and the backslash, ill-formed and cut UTF-8, surrogates written in
// UTF-8, the edges of each sequence length, a NUL.
std::vector<std::string> hostile_texts() {
  std::vector<std::string> texts = {
      "",
      "plain",
      "\"",
      "\\",
      std::string("\0", 1),
      std::string("a\0b\0", 4),
      "\x7f",
      "</script>",
      "中文 ✓ \xF0\x9F\x94\x91",
      "\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xEF\xBF\xBF \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF",
      "\x80",
      "\xBF\xBF",
      "\xC0\xAF",
      "\xC1\xBF",
      "\xE0\x80\xAF",
      "\xED\xA0\x80",
      "\xED\xBF\xBF",
      "\xF0\x80\x80\xAF",
      "\xF4\x90\x80\x80",
      "\xF5\x80\x80\x80",
      "\xFE\xFF",
      "cut at the end \xE4\xB8",
      "cut at the end \xF0\x9F\x94",
      "\xC3",
      std::string(7, '\\') + std::string(9, '"'),
  };
  std::string controls;
  for (int c = 0; c < 0x20; ++c)
    controls.push_back(static_cast<char>(c));
  texts.push_back(controls);
  // Random bytes, and random picks from the pieces above, at lengths that
  // fall on and off the writer's eight-byte steps.
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 40);
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    const int n = length(random);
    for (int k = 0; k < n; ++k) {
      if (i % 2 == 0) {
        text.push_back(static_cast<char>(byte(random)));
      } else {
        const std::string& piece = texts[static_cast<std::size_t>(byte(random)) % 26];
        text.append(piece.empty() ? std::string("x") : piece.substr(0, 1 + k % piece.size()));
      }
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

TEST(JsonTextWriter, EveryHostileTextWritesOneWellFormedTextThatReadsBackAsItsTree) {
  const std::vector<std::string> texts = hostile_texts();
  JsonText out;
  OrderedJson tree = OrderedJson::array();
  out.raw("[");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out.raw(",");
    // Each text alone as a string, and as a value among the writer's other
    // pieces, as a list row holds it.
    out.raw(R"({"text":)");
    out.string(texts[i]);
    out.raw(R"(,"n":)");
    out.integer(i % 3 == 0 ? -static_cast<std::int64_t>(i) : static_cast<std::int64_t>(i) << 40);
    out.raw(R"(,"b":)");
    out.boolean(i % 2 == 0);
    out.raw(R"(,"z":)");
    out.null();
    out.raw("}");
    tree.push_back(
        {{"text", texts[i]},
         {"n", i % 3 == 0 ? -static_cast<std::int64_t>(i) : static_cast<std::int64_t>(i) << 40},
         {"b", i % 2 == 0},
         {"z", nullptr}});
  }
  out.raw("]");
  const WipingString written = out.take();
  const std::string& text = written.str();

  EXPECT_EQ(text.find('\0'), std::string::npos);
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  // The tree as any reader sees it once ill-formed bytes are replaced.
  const std::string tree_text = tree.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  EXPECT_EQ(text, tree_text);
  auto expected = json::parse(tree_text);
  ASSERT_TRUE(expected.ok());
  EXPECT_EQ(*parsed, *expected);
}

TEST(JsonTextWriter, EachTextAloneParsesAsTheStringItWasWrittenFrom) {
  for (const std::string& original : hostile_texts()) {
    JsonText out;
    out.string(original);
    const WipingString written = out.take();
    EXPECT_EQ(written.str().find('\0'), std::string::npos);
    auto parsed = json::parse(written.str());
    ASSERT_TRUE(parsed.ok()) << written.str();
    ASSERT_TRUE(parsed->is_string());
    // Well-formed text reads back unchanged.
    if (detail::writes_as_itself(original)) {
      EXPECT_EQ(parsed->get<std::string>(), original);
    }
    EXPECT_EQ(written.str(),
              OrderedJson(original).dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
  }
}

}  // namespace
}  // namespace tuq::commands
