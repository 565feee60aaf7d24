#include "update/RunProgress.h"

#include <algorithm>
#include <cmath>

namespace quarnel {

namespace {

// Less than this since the phase began, and a rate says little yet.
constexpr auto kSpeedMinimum = std::chrono::seconds(1);
// Bytes come in bursts (a rate limit lets them through a piece at a time,
// and reports are sampled); a gap longer than this is a stall, and the
// speed is measured up to now rather than to the last burst.
constexpr auto kQuiet = std::chrono::seconds(1);
// Beyond this a time left means nothing, and its arithmetic could overflow.
constexpr double kLongestLeft = 100.0 * 3600;

}  // namespace

TRunProgressReport TRunProgressReport::Manifest(int64_t bytes) {
    TRunProgressReport report;
    report.phase = TRunPhase::Manifest;
    report.bytesDone = bytes;
    return report;
}

TRunProgressReport TRunProgressReport::Checking(int32_t done, int32_t queued, std::string file) {
    TRunProgressReport report;
    report.phase = TRunPhase::Checking;
    report.file = std::move(file);
    report.filesDone = done;
    report.filesQueued = queued;
    return report;
}

void TRunProgress::Add(const TRunProgressReport& report) {
    const bool newPhase = !started_ || report.phase != last_.phase;
    const int64_t held = newPhase ? 0 : last_.bytesDone;
    const int64_t line = changes_.empty() ? start_.second : changes_.back().second;
    if (newPhase || report.lineBytes < line) {
        // Each phase measures its own speed: a check that moved no bytes
        // must not slow the downloads' first figures.
        start_ = {report.at, report.lineBytes};
        changes_.clear();
    }
    if (newPhase) phaseStart_ = report.at;
    started_ = true;
    last_ = report;
    last_.bytesDone = std::max(held, report.bytesDone);

    if (report.lineBytes > (changes_.empty() ? start_.second : changes_.back().second))
        changes_.emplace_back(report.at, report.lineBytes);
    // The oldest change kept is the last one from before the window.
    while (changes_.size() >= 2 && changes_[1].first <= report.at - kSpeedWindow) {
        start_ = changes_.front();
        changes_.pop_front();
    }

    int32_t percent = 0;
    if (report.phase == TRunPhase::Downloading && last_.bytesQueued > 0)
        percent = static_cast<int32_t>(std::min<int64_t>(last_.bytesDone, last_.bytesQueued) * 100 / last_.bytesQueued);
    // 100 says the run has ended well, and nothing short of that.
    percent = std::min(percent, 99);
    if (report.phase == TRunPhase::Done && report.succeeded) percent = 100;
    percent_ = std::max(percent_, percent);
}

std::optional<double> TRunProgress::Speed() const {
    if (!started_ || last_.phase == TRunPhase::Done) return std::nullopt;
    const Clock::time_point now = last_.at;
    if (now - phaseStart_ < kSpeedMinimum) return std::nullopt;
    if (changes_.empty()) return 0.0;
    const TPoint& newest = changes_.back();
    if (now - newest.first >= kSpeedWindow) return 0.0;
    // Measured from one burst to another, the bursts' own rhythm does not
    // count: the first burst of a phase came after no measured time at all.
    const TPoint& from = changes_.size() >= 2 ? changes_.front() : start_;
    const Clock::time_point to = now - newest.first > kQuiet ? now : newest.first;
    const double seconds = std::chrono::duration<double>(to - from.first).count();
    if (seconds <= 0) return std::nullopt;
    return static_cast<double>(newest.second - from.second) / seconds;
}

std::optional<std::chrono::seconds> TRunProgress::TimeLeft() const {
    if (last_.phase != TRunPhase::Downloading) return std::nullopt;
    const std::optional<double> speed = Speed();
    if (!speed || *speed <= 0) return std::nullopt;
    const int64_t left = std::max<int64_t>(0, last_.bytesQueued - last_.bytesDone);
    const double seconds = std::min(kLongestLeft, static_cast<double>(left) / *speed);
    return std::chrono::seconds(static_cast<int64_t>(std::ceil(seconds)));
}

}  // namespace quarnel
