/*
 * Turns the page's message text into one typed HostMessage and builds the replies that go back.
 * Parsing narrows step by step, from nesting depth to JSON to object to kind, and then reads the
 * fields that kind needs; the first failure ends it with a text saying why.
 */
#include "shell/host_message.hpp"

#include <array>
#include <string>
#include <utility>

#include "tuq/base/json.hpp"
#include "tuq/base/json_nesting.hpp"
#include "tuq/base/json_wiping.hpp"

namespace tuq::desktop {
namespace {

// Names match exactly, case included. An operation can be asked for only through a row here, and
// the array's size must grow with the rows.
constexpr std::array<std::pair<std::string_view, WindowOp>, 5> kWindowOps = {{
    {"minimize", WindowOp::Minimize},
    {"toggleMaximize", WindowOp::ToggleMaximize},
    {"close", WindowOp::Close},
    {"isMaximized", WindowOp::IsMaximized},
    {"startDragging", WindowOp::StartDragging},
}};

}  // namespace

Result<HostMessage, std::string> parse_host_message(std::string_view text) {
  // Refused before anything walks it: writing `args` back out recurses once
  // per level. The message is one level around the arguments.
  if (json::nests_deeper_than(text, json::kMaxNesting + 1)) {
    return fail("宿主消息嵌套太深：参数最多 " + std::to_string(json::kMaxNesting) + " 层");
  }
  auto parsed = json::parse(text);
  if (!parsed.ok()) return fail("宿主消息不是 JSON：" + parsed.error().message);
  auto reader = json::ObjectReader::of(*parsed);
  if (!reader.ok()) return fail(std::string("宿主消息必须是对象"));
  auto kind = reader->string("kind");
  if (!kind.ok()) return fail("宿主消息不合法：" + kind.error().message);

  if (*kind == "invoke") {
    auto command = reader->string("command");
    if (!command.ok()) return fail("宿主消息不合法：" + command.error().message);
    auto holds = reader->opt_i64("holds");
    if (!holds.ok()) return fail("宿主消息不合法：" + holds.error().message);
    // Checked while still signed: cast to unsigned, -1 would become 18446744073709551615 and pass
    // for a real reference. A missing value counts as 0.
    if (holds->value_or(0) < 0) return fail(std::string("宿主消息不合法：holds 不能是负数"));
    auto latest = reader->opt_string("latest");
    if (!latest.ok()) return fail("宿主消息不合法：" + latest.error().message);
    // The arguments are written back to text without a look at their shape.
    const json::Json* args = reader->find("args");
    return HostMessage(InvokeMessage{std::move(*command), args ? args->dump() : "{}",
                                     static_cast<std::uint64_t>(holds->value_or(0)),
                                     latest->value_or(std::string())});
  }
  if (*kind == "window") {
    auto op = reader->string("op");
    if (!op.ok()) return fail("宿主消息不合法：" + op.error().message);
    for (const auto& [name, value] : kWindowOps) {
      if (*op == name) return HostMessage(WindowMessage{value});
    }
    return fail("没有这个窗口操作：" + *op);
  }
  if (*kind == "clipboard") {
    auto op = reader->string("op");
    if (!op.ok()) return fail("宿主消息不合法：" + op.error().message);
    if (*op != "clearIfHolds") return fail("没有这个剪贴板操作：" + *op);
    // Read before the wipe below, which clears the strings of the parsed message.
    auto copied = reader->string("text");
    if (!copied.ok()) return fail("宿主消息不合法：" + copied.error().message);
    json::wipe_strings(*parsed);  // the copy in the message is the only one kept
    return HostMessage(ClipboardClearMessage{WipingString(std::move(*copied))});
  }
  if (*kind == "listed") return HostMessage(ListingShownMessage{});
  return fail("没有这种宿主消息：" + *kind);
}

// Moves the text, so a large listing is not copied.
HostReply reply_for(commands::Reply reply) {
  return HostReply{reply.ok, std::move(reply.json)};
}

HostReply resolved_reply(std::string_view value_json) {
  return HostReply{true, std::string(value_json)};
}

// Dumping a JSON string adds the quotes and escapes: say "no" becomes "say \"no\"". The replace
// handler turns invalid UTF-8 into the replacement character, where the default would throw.
HostReply rejected_reply(std::string_view message) {
  return HostReply{
      false,
      json::Json(std::string(message)).dump(-1, ' ', false, json::Json::error_handler_t::replace)};
}

}  // namespace tuq::desktop
