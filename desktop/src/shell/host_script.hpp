#pragma once
// The script injected into the page before any of its own scripts run. It
// defines window.__TUQ_HOST__ (invoke, listen, window operations), answers
// presses on drag handles, and receives the host's events.

#include <string_view>

namespace tuq::desktop {

// The script-message handler the script posts to.
inline constexpr std::string_view kHostMessageHandler = "tuq";
// The global function the host calls to deliver an event: (name, payload).
inline constexpr std::string_view kEventDeliveryFunction = "__TUQ_HOST_DELIVER__";

// The host's answer to a listing of a slot that a newer listing of the slot
// replaced before it was built: the script settles its promise as the newest
// one's (a JSON text never starts with "#").
inline constexpr std::string_view kSupersededListing = "#~";

std::string_view host_script();

}  // namespace tuq::desktop
