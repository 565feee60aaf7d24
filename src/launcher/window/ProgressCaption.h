// The window's line under the gauges: the bytes fetched of the bytes
// queued, the speed and the time left; at the end of a run, the cause it
// tells (why it failed, or why its host entries were not added). In the
// player's language.
#pragma once

#include <string>

#include "update/RunProgress.h"

namespace quarnel {

// The line as run has it; empty when it has nothing to show.
std::string ProgressCaption(const TRunProgress& run);

}  // namespace quarnel
