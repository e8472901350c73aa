// One pass of the event loop, for waits that keep the window live.
#pragma once

namespace kestro {

// Handles the events that are waiting, without waiting for more. Does nothing
// when the program has no event loop.
void PumpEvents();

}  // namespace kestro
