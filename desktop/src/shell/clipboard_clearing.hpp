#pragma once
// The host's half of clearing a copied secret: the page keeps the delay, the
// host compares and clears, so the page never reads what else is on the
// clipboard and a value copied since stays.

#include <functional>

#include "tuq/base/wipe.hpp"

namespace tuq::desktop {

// Empties the clipboard when it still holds `copied`, then tells `done`
// whether it did. Asks without waiting (the owner may be another program
// and slow to answer); `done` runs on the main loop.
void clear_clipboard_if_holds(WipingString copied, std::function<void(bool cleared)> done);

}  // namespace tuq::desktop
