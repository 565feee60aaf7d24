// The progress of an update run as every front end shows it: the worker
// sends typed reports, and this model turns them into a percentage that
// never goes back, the bytes done, the speed over the last few seconds and
// the time left. Pure: the reports carry their own time.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace quarnel {

enum class TRunPhase { Manifest, Checking, Downloading, Done };

struct TRunProgressReport {
    using Clock = std::chrono::steady_clock;

    TRunPhase phase = TRunPhase::Manifest;
    // At Done: every queued file was installed and the run reached its release.
    bool succeeded = false;
    // At Done, when the run failed: why, and what the player can do, in one
    // line of the player's language; when it did not fail, the same for the
    // host entries it could not add; empty when there is nothing to tell.
    std::string cause;
    // The file in hand, as the manifest names it; empty when none.
    std::string file;
    // Checking: files checked of the section's; Downloading: files installed of the queue's.
    int32_t filesDone = 0;
    int32_t filesQueued = 0;
    // Downloading: the bytes of the queue's sources that have come over the
    // wire, and the bytes they bring in all (a patched file counts its
    // patch); Manifest: the file list's bytes so far.
    int64_t bytesDone = 0;
    int64_t bytesQueued = 0;
    // Body bytes received over the network since the run began.
    int64_t lineBytes = 0;
    Clock::time_point at{};

    // Fetching the file list and what comes with it, bytes of it so far.
    static TRunProgressReport Manifest(int64_t bytes = 0);
    // Checking the files of a section, done of queued, with file in hand.
    static TRunProgressReport Checking(int32_t done, int32_t queued, std::string file);
};

class TRunProgress {
public:
    using Clock = TRunProgressReport::Clock;

    // The speed is measured over this long at most.
    static constexpr auto kSpeedWindow = std::chrono::seconds(5);

    void Add(const TRunProgressReport& report);

    // False until the first report.
    bool Started() const { return started_; }
    TRunPhase Phase() const { return last_.phase; }
    // The last report, with its bytes done held at the highest of its phase:
    // a transfer that starts over does not take the figure back.
    const TRunProgressReport& Last() const { return last_; }
    int64_t BytesDone() const { return last_.bytesDone; }
    // Whole percent of the run: 0 until the downloads, then their bytes'
    // share below 100, and 100 once a run has succeeded. Never lower than
    // an earlier figure.
    int32_t Percent() const { return percent_; }
    // Bytes a second over the network as of the last report; none until
    // bytes have come in this phase, or a second has passed without any.
    std::optional<double> Speed() const;
    // The queue's bytes left at that speed, rounded up; none outside the
    // downloads and while the speed is unknown or 0.
    std::optional<std::chrono::seconds> TimeLeft() const;

private:
    using TPoint = std::pair<Clock::time_point, int64_t>;

    bool started_ = false;
    TRunProgressReport last_;
    int32_t percent_ = 0;
    Clock::time_point phaseStart_{};
    // Where the speed's measure begins when fewer than two changes are held.
    TPoint start_{};
    // The moments the line's byte count changed, within the window and the
    // last one before it.
    std::deque<TPoint> changes_;
};

}  // namespace quarnel
