/*
 * Formats progress figures in the player's language. Bytes and speeds become decimal megabytes
 * with one decimal, and times become m:ss or h:mm:ss, each placed in a template through Tr.
 */
#include "update/ProgressText.h"

#include <algorithm>
#include <cstdio>

#include "text/Translate.h"

namespace quarnel {

namespace {

// One decimal of a million: the figures change visibly while bytes come.
std::string Millions(double value) {
    // Uses decimal millions: 12345678 gives "12.3".
    char text[48];
    std::snprintf(text, sizeof text, "%.1f", value / 1e6);
    return text;
}

}  // namespace

std::string SizeText(int64_t bytes) {
    return Tr("%1 MB", {Millions(static_cast<double>(bytes))});
}

std::string SpeedText(double bytesPerSecond) {
    return Tr("%1 MB/s", {Millions(bytesPerSecond)});
}

std::string ClockText(std::chrono::seconds time) {
    // A negative time shows as 0:00. For example, 3723 seconds gives 1:02:03 and 125 gives 2:05.
    const long long seconds = std::max<long long>(0, time.count());
    char text[48];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

std::string TimeLeftText(std::chrono::seconds time) {
    return Tr("%1 left", {ClockText(time)});
}

}  // namespace quarnel
