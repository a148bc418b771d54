#pragma once
// The page's messages to the "tuq" handler and the host's replies, as text.
// A message is one JSON object:
//   {"kind":"invoke","command":NAME,"args":{…}}   a page command
//   {"kind":"window","op":OP}                     a window operation
//   {"kind":"clipboard","op":"clearIfHolds","text":T}
//                                                 empty the clipboard if it holds T
// A reply is {"ok":true,"value":V} or {"ok":false,"error":E}.

#include <string>
#include <string_view>
#include <variant>

#include "tuq/base/result.hpp"
#include "tuq/base/wipe.hpp"
#include "tuq/commands/dispatch.hpp"

namespace tuq::desktop {

struct InvokeMessage {
  std::string command;
  std::string args_json;  // "{}" when the page sent none
};

enum class WindowOp { Minimize, ToggleMaximize, Close, IsMaximized, StartDragging };

struct WindowMessage {
  WindowOp op;
};

// The page copies a secret and, after the chosen delay, asks the host to
// clear it: the page itself cannot read the clipboard in the web view, and
// a value copied since must stay.
struct ClipboardClearMessage {
  WipingString copied;
};

using HostMessage = std::variant<InvokeMessage, WindowMessage, ClipboardClearMessage>;

// Reads one message; a malformed one fails with a text for the page.
Result<HostMessage, std::string> parse_host_message(std::string_view text);

// The reply for a command's answer. An answer that is not JSON (a fault of
// ours) becomes a rejection with a plain string rather than a broken reply.
std::string reply_for(const commands::Reply& reply);
// Resolved with `value_json`, or rejected with a plain string.
std::string resolved_reply(std::string_view value_json);
std::string rejected_reply(std::string_view message);

}  // namespace tuq::desktop
