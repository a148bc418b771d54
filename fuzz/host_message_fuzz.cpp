// Fuzzes the host's reading of the page's messages and the replies it
// writes. A message that is read as a command hands on arguments that are
// JSON and within the dispatcher's nesting limit; from a first byte of 0xF8
// up, the rest is made deep (a deep member, and deep arguments), which must
// be refused without a stack to spare.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "deep_nesting.hpp"
#include "shell/host_message.hpp"
#include "tuq/base/json.hpp"
#include "tuq/base/json_nesting.hpp"

using namespace tuq::desktop;

namespace {

void read_message(std::string_view text) {
  auto message = parse_host_message(text);
  if (!message.ok()) {
    const HostReply reply = rejected_reply(message.error());
    if (reply.ok || !tuq::json::Json::accept(reply.json)) std::abort();
    return;
  }
  if (const auto* invoke = std::get_if<InvokeMessage>(&*message)) {
    if (!tuq::json::Json::accept(invoke->args_json)) std::abort();
    if (tuq::json::nests_deeper_than(invoke->args_json, tuq::json::kMaxNesting)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] >= tuq::fuzz::kDeepFlag) {
    const std::string deep = tuq::fuzz::deepen(text);
    const std::string deep_args =
        R"({"kind":"invoke","command":"report_self_test","args":)" + deep + "}";
    if (parse_host_message(deep).ok() || parse_host_message(deep_args).ok()) std::abort();
    return 0;
  }
  read_message(text);
  // A command's answer is handed on as the command layer wrote it, and a
  // refusal of any text is JSON.
  const bool ok = data[0] % 2 == 0;
  if (reply_for({ok, std::string(text)}) != HostReply{ok, std::string(text)}) std::abort();
  if (!tuq::json::Json::accept(rejected_reply(text).json)) std::abort();
  return 0;
}
