// The figures of a run's progress as every front end writes them, in the
// player's language: sizes and speeds in megabytes, the time left as a
// clock shows it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quarnel {

// "12.3 MB"
std::string SizeText(int64_t bytes);
// "2.1 MB/s"
std::string SpeedText(double bytesPerSecond);
// A time left as a clock shows it: "0:51", "12:04", "1:02:03".
std::string ClockText(std::chrono::seconds time);
// "0:51 left"
std::string TimeLeftText(std::chrono::seconds time);

}  // namespace quarnel
