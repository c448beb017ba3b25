// Waiting in a test on something the event loop brings about (a dialog's look on its worker, a
// timer's work): the loop is served meanwhile, and the wait ends on the condition, not the clock.
#pragma once

#include <functional>

// Serves the event loop until `done` holds, for 20 s at most; whether it held.
bool ServeUntil(const std::function<bool()>& done);
