#pragma once
// The page's messages to the "tuq" handler and the host's replies, as text.
// A message is one JSON object:
//   {"kind":"invoke","command":NAME,"args":{…}}   a page command, with
//                                                 "holds":ID for a listing
//                                                 and "latest":SLOT for one
//                                                 that only the newest of
//                                                 its slot is wanted of
//   {"kind":"window","op":OP}                     a window operation
//   {"kind":"clipboard","op":"clearIfHolds","text":T}
//                                                 empty the clipboard if it holds T
//   {"kind":"listed"}                             the page has drawn a listing
//                                                 it was sent
// A reply is the JSON text of the value the call resolves with, or of the
// error it rejects with (see HostReply).

#include <cstdint>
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
  // The listing reference the page holds (answer_reuse.hpp); 0 for none.
  std::uint64_t holds = 0;
  // For a listing: the page wants only the answer of the newest listing that
  // names this slot, so one still queued when a newer one arrives is not
  // built. Empty: every answer is wanted.
  std::string latest;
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

// The page has drawn a listing the host answered: the frame after it was
// produced. After an unlock the first background round waits for this, so
// that its pull does not compete with the page taking in its first listing.
struct ListingShownMessage {};

using HostMessage =
    std::variant<InvokeMessage, WindowMessage, ClipboardClearMessage, ListingShownMessage>;

// Reads one message; a malformed one fails with a text for the page.
Result<HostMessage, std::string> parse_host_message(std::string_view text);

// What the host answers a message with. It reaches the page as a string, the
// value's JSON text, when the call resolves, and as an array holding the
// error's JSON text when it rejects; the host script parses that text once,
// into the value the page's promise settles with.
struct HostReply {
  bool ok = false;
  std::string json;

  bool operator==(const HostReply&) const = default;
};

// The reply for a command's answer: its text as the command layer wrote it.
// That writer always produces one well-formed JSON text without a raw NUL
// byte (its tests prove it), so the text is neither read again nor copied
// on its way to the page: a listing of many entries is tens of megabytes.
HostReply reply_for(commands::Reply reply);
// Resolved with `value_json`, or rejected with a plain string.
HostReply resolved_reply(std::string_view value_json);
HostReply rejected_reply(std::string_view message);

}  // namespace tuq::desktop
