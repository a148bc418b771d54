/*
 * Feeds JSON texts to parse_host_message and checks the message read or the start of the error,
 * then checks how answers become HostReply values. The parser's result holds one of several
 * message types; the tests take the expected one with std::get, which throws if another was read.
 * Success is asserted before a message is opened, since a failed parse has only an error text. On
 * the reply side, dispatcher answers pass through as JSON already written, while a rejection
 * starts as plain text and has to be encoded.
 */
#include "shell/host_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "tuq/base/json.hpp"
#include "tuq/base/json_nesting.hpp"

namespace tuq::desktop {
namespace {

TEST(HostMessage, ReadsAnInvokeWithItsArguments) {
  auto message =
      parse_host_message(R"({"kind":"invoke","command":"login","args":{"loginName":"a"}})");
  ASSERT_TRUE(message.ok()) << message.error();
  const auto& invoke = std::get<InvokeMessage>(*message);
  EXPECT_EQ(invoke.command, "login");
  // Compared as parsed values, so the spacing of args_json is free to differ from the input.
  EXPECT_EQ(json::parse(invoke.args_json).value(), json::parse(R"({"loginName":"a"})").value());
}

TEST(HostMessage, AnInvokeWithoutArgumentsSendsAnEmptyObject) {
  auto message = parse_host_message(R"({"kind":"invoke","command":"status"})");
  ASSERT_TRUE(message.ok());
  EXPECT_EQ(std::get<InvokeMessage>(*message).args_json, "{}");
  // The optional keys have defaults: a missing holds reads as 0 and a missing latest as empty
  // text.
  EXPECT_EQ(std::get<InvokeMessage>(*message).holds, 0u);
  EXPECT_EQ(std::get<InvokeMessage>(*message).latest, "");
}

TEST(HostMessage, AListingSaysWhichReferenceThePageHolds) {
  auto message = parse_host_message(
      R"({"kind":"invoke","command":"list_entries","args":{},"holds":9007199254740991})");
  ASSERT_TRUE(message.ok()) << message.error();
  // This is 2^53 - 1, the largest safe integer in JavaScript, and it has to arrive without
  // rounding.
  EXPECT_EQ(std::get<InvokeMessage>(*message).holds, 9007199254740991u);
}

TEST(HostMessage, AListingMayNameTheSlotOnlyItsNewestAnswerIsWantedOf) {
  auto message = parse_host_message(
      R"({"kind":"invoke","command":"list_entries","args":{},"holds":3,"latest":"entries:found"})");
  ASSERT_TRUE(message.ok()) << message.error();
  EXPECT_EQ(std::get<InvokeMessage>(*message).latest, "entries:found");
  EXPECT_EQ(std::get<InvokeMessage>(*message).holds, 3u);
}

TEST(HostMessage, ArgumentsThatAreNoObjectGoToTheDispatcherAsTheyAre) {
  // The dispatcher reads anything but an object as every key absent.
  auto message = parse_host_message(R"({"kind":"invoke","command":"x","args":[1,2]})");
  ASSERT_TRUE(message.ok());
  EXPECT_EQ(std::get<InvokeMessage>(*message).args_json, "[1,2]");
}

// For depth 3 the arguments are {"report":[[]]}: one level for the object and inner = 2 for the
// arrays. The enclosing message is not counted.
std::string invoke_with_args_of_depth(int depth) {
  const int inner = depth - 1;  // the argument object is one level
  return R"({"kind":"invoke","command":"report_self_test","args":{"report":)" +
         std::string(inner, '[') + std::string(inner, ']') + "}}";
}

// Writing the arguments out again recurses once per level: a deep message is
// refused before that, by the dispatcher's own limit.
TEST(HostMessage, ArgumentsDeeperThanTheDispatchersLimitAreRefusedUnwalked) {
  auto at_limit = parse_host_message(invoke_with_args_of_depth(json::kMaxNesting));
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  // The text written out again must stay within the limit too, not just the text that came in.
  EXPECT_FALSE(
      json::nests_deeper_than(std::get<InvokeMessage>(*at_limit).args_json, json::kMaxNesting));
  // One level over pins the boundary; the large depths are ones where recursing once per level
  // could exhaust the stack.
  for (const int depth : {json::kMaxNesting + 1, 70000, 200000}) {
    auto deeper = parse_host_message(invoke_with_args_of_depth(depth));
    ASSERT_FALSE(deeper.ok()) << depth;
    // The limit is spelled out as 64, so a different json::kMaxNesting would need a different text
    // here.
    EXPECT_EQ(deeper.error(), "宿主消息嵌套太深：参数最多 64 层");
  }
}

struct OpCase {
  const char* op;
  WindowOp expected;
};

class WindowOpTest : public ::testing::TestWithParam<OpCase> {};

TEST_P(WindowOpTest, ReadsEachWindowOperation) {
  // The op names hold no quotes or backslashes, so they can be pasted into the JSON without
  // escaping.
  auto message =
      parse_host_message(std::string(R"({"kind":"window","op":")") + GetParam().op + "\"}");
  ASSERT_TRUE(message.ok());
  EXPECT_EQ(std::get<WindowMessage>(*message).op, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Ops, WindowOpTest,
                         ::testing::Values(OpCase{"minimize", WindowOp::Minimize},
                                           OpCase{"toggleMaximize", WindowOp::ToggleMaximize},
                                           OpCase{"close", WindowOp::Close},
                                           OpCase{"isMaximized", WindowOp::IsMaximized},
                                           OpCase{"startDragging", WindowOp::StartDragging}));

TEST(HostMessage, ReadsAClipboardClearingWithTheCopiedText) {
  auto message =
      parse_host_message(R"({"kind":"clipboard","op":"clearIfHolds","text":"pa\"ss 值"})");
  ASSERT_TRUE(message.ok()) << message.error();
  // The backslash in the raw literal is a JSON escape that the parser has to undo, so the copied
  // text holds a bare quote. A clipboard comparison needs the text exactly as it was copied.
  EXPECT_EQ(std::get<ClipboardClearMessage>(*message).copied.str(), "pa\"ss 值");
}

struct BadCase {
  const char* text;
  // Only the beginning is fixed, which leaves the parser free to add detail after it.
  const char* error_start;
};

class BadMessageTest : public ::testing::TestWithParam<BadCase> {};

TEST(HostMessage, ReadsThatThePageHasDrawnAListing) {
  auto message = parse_host_message(R"({"kind":"listed"})");
  ASSERT_TRUE(message.ok()) << message.error();
  EXPECT_TRUE(std::holds_alternative<ListingShownMessage>(*message));
}

TEST_P(BadMessageTest, RefusesWithAText) {
  auto message = parse_host_message(GetParam().text);
  ASSERT_FALSE(message.ok());
  // rfind from position 0 gives 0 when the error begins with error_start and npos otherwise.
  EXPECT_EQ(message.error().rfind(GetParam().error_start, 0), 0u) << message.error();
}

// A repeated key counts as broken JSON instead of letting the last one win. Missing fields and
// wrong types share one error, while an unknown kind, window op or clipboard op each has its own.
// For holds, a string, a negative number and a fraction are all refused.
INSTANTIATE_TEST_SUITE_P(
    Malformed, BadMessageTest,
    ::testing::Values(BadCase{"not json", "宿主消息不是 JSON"},
                      BadCase{R"({"kind":"invoke","kind":"window"})", "宿主消息不是 JSON"},
                      BadCase{"[]", "宿主消息必须是对象"},
                      BadCase{R"({"command":"status"})", "宿主消息不合法"},
                      BadCase{R"({"kind":"invoke"})", "宿主消息不合法"},
                      BadCase{R"({"kind":"invoke","command":7})", "宿主消息不合法"},
                      BadCase{R"({"kind":"invoke","command":"x","holds":"1"})", "宿主消息不合法"},
                      BadCase{R"({"kind":"invoke","command":"x","holds":-1})", "宿主消息不合法"},
                      BadCase{R"({"kind":"invoke","command":"x","holds":1.5})", "宿主消息不合法"},
                      BadCase{R"({"kind":"invoke","command":"x","latest":7})", "宿主消息不合法"},
                      BadCase{R"({"kind":"window","op":"fullscreen"})", "没有这个窗口操作"},
                      BadCase{R"({"kind":"eval"})", "没有这种宿主消息"},
                      BadCase{R"({"kind":"clipboard","op":"read"})", "没有这个剪贴板操作"},
                      BadCase{R"({"kind":"clipboard","op":"clearIfHolds"})", "宿主消息不合法"},
                      BadCase{R"({"kind":"clipboard","op":"clearIfHolds","text":1})",
                              "宿主消息不合法"}));

TEST(HostReply, CarriesTheDispatchersAnswerUnchanged) {
  EXPECT_EQ(reply_for({true, R"({"a":1})"}), (HostReply{true, R"({"a":1})"}));
  EXPECT_EQ(reply_for({false, R"("Command x not found")"}),
            (HostReply{false, R"("Command x not found")"}));
  EXPECT_EQ(reply_for({false, R"({"message":"还没有解锁"})"}),
            (HostReply{false, R"({"message":"还没有解锁"})"}));
}

TEST(HostReply, ALargeAnswerIsHandedOverWithoutACopy) {
  // The text the command thread wrote is the text the web view is given.
  std::string answer = "[" + std::string(1 << 20, ' ') + "]";
  // Taken before the move. At 1 << 20 spaces plus two brackets the text is far too long for a
  // small-string buffer, so a move hands over the heap block, and a copy inside reply_for would
  // show as another address.
  const char* written = answer.data();
  const HostReply reply = reply_for({true, std::move(answer)});
  EXPECT_EQ(reply.json.data(), written);
}

TEST(HostReply, ResolvedAndRejectedReplies) {
  // resolved_reply takes finished JSON, so true stays bare; rejected_reply takes plain text and
  // adds the quotes itself.
  EXPECT_EQ(resolved_reply("true"), (HostReply{true, "true"}));
  EXPECT_EQ(rejected_reply("这个页面不能调用宿主"),
            (HostReply{false, R"("这个页面不能调用宿主")"}));
}

TEST(HostReply, RejectedTextIsAlwaysValidJson) {
  // The byte \xff never occurs in valid UTF-8 and the inner quotes need escaping, so merely
  // wrapping this text in quotes would not parse. How the bad byte is replaced is left open; the
  // result only has to be a JSON string.
  const HostReply reply = rejected_reply("bad \xff byte \"quoted\"");
  EXPECT_FALSE(reply.ok);
  auto error = json::parse(reply.json);
  ASSERT_TRUE(error.ok());
  EXPECT_TRUE(error->is_string());
}

}  // namespace
}  // namespace tuq::desktop
