#pragma once
// The bytes the web view reads a command's answer from. Answers hold
// passwords (get_entry) and the whole listing, so the text is wiped when the
// web view lets the bytes go, not merely freed.

#include <glib.h>

#include <string>

namespace tuq::desktop {

// Takes the text over; the bytes own it until their last reference goes.
GBytes* answer_bytes(std::string text);

}  // namespace tuq::desktop
