// The window's line of figures under the gauges: the bytes fetched of the
// bytes queued, the speed and the time left, in the player's language.
#pragma once

#include <string>

#include "update/RunProgress.h"

namespace quarnel {

enum class TCaptionLanguage { Russian, English };

// Russian for a Russian system locale, English for any other.
TCaptionLanguage SystemCaptionLanguage();

// The figures as run has them; empty when it has none to show.
std::string ProgressCaption(const TRunProgress& run, TCaptionLanguage language);

}  // namespace quarnel
