// How far a long job has come, as one line on a terminal, and the units its
// figures are shown in.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace quarnel {

// The pace of a job's bytes over its last few seconds. Since a build counts
// the files it keeps at once and the ones it compresses as they are read,
// the pace since the start says nothing of the time left.
class TByteRate {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr auto kWindow = std::chrono::seconds(5);

    // bytes done by at; samples come in time order.
    void Add(Clock::time_point at, int64_t bytes);
    // Bytes a second over the window; none until a second has been measured.
    std::optional<double> Rate() const;
    // How long the bytes left take at that rate; none while the rate is
    // unknown, or the bytes have not moved for a second.
    std::optional<double> SecondsLeft(int64_t total) const;

private:
    // The samples within the window, and the last one before it.
    std::deque<std::pair<Clock::time_point, int64_t>> samples_;
};

// Files and bytes done out of their totals, the speed and the time left,
// redrawn on stderr a few times a second by a thread of its own, and erased
// when the bar goes. Only when stderr is a terminal; otherwise it stays quiet.
// Any thread may report.
class TProgressBar {
public:
    TProgressBar(int64_t files, int64_t bytes);
    ~TProgressBar();
    TProgressBar(const TProgressBar&) = delete;
    TProgressBar& operator=(const TProgressBar&) = delete;

    void AddFiles(int64_t count) { files_ += count; }
    void AddBytes(int64_t count) { bytes_ += count; }

    // The line for a terminal of columns columns: never as wide, so that it
    // cannot wrap; the less important figures go first.
    static std::string Line(int64_t files, int64_t totalFiles, int64_t bytes, int64_t totalBytes,
                            const TByteRate& rate, int columns);

private:
    void Draw();

    const int64_t totalFiles_;
    const int64_t totalBytes_;
    // Touched by the drawing thread alone.
    TByteRate rate_;
    std::atomic<int64_t> files_{0};
    std::atomic<int64_t> bytes_{0};
    std::mutex mutex_;
    std::condition_variable_any wake_;
    // Last, so that it stops before the rest goes.
    std::jthread drawer_;
};

// "0 B", "812 B", "15.2 KB", "612.3 MB", "1.4 GB" (powers of 1000).
std::string FormatBytes(double bytes);
// "0.42 s", "12.3 s", "2:05", "1:02:03".
std::string FormatDuration(double seconds);
// How long until a time a day or more away, in whole days, the nearest:
// "30 days", "1 day"; closer, in whole hours, "5 hours", "1 hour", or
// "less than an hour"; "no time" when it has come.
std::string FormatTimeLeft(std::chrono::seconds left);

}  // namespace quarnel
