/*
 * Any thread bumps the bar's atomic counters, while a drawing thread redraws the line every
 * kRedraw under mutex_. Each redraw feeds the byte count into a TByteRate that keeps a few seconds
 * of samples, from which the speed and time left come. Line ranks its figures and lets FitLine fit
 * them to the terminal width.
 */
#include "publish/ProgressBar.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/Process.h"
#include "platform/TerminalWidth.h"
#include "text/LineFit.h"
#include "text/Translate.h"

namespace quarnel {

namespace {

constexpr auto kRedraw = std::chrono::milliseconds(200);
// Less than this measured is no rate yet; bytes still this long are a stall.
constexpr auto kLeast = std::chrono::seconds(1);

std::string Format(const char* format, double value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

TProgressBar::TProgressBar(int64_t files, int64_t bytes)
    : totalFiles_(files), totalBytes_(bytes) {
    // Without a terminal, drawer_ stays empty, so nothing is drawn or erased.
    if (!StandardErrorIsTerminal()) return;
    drawer_ = std::jthread([this](std::stop_token stop) {
        std::unique_lock lock(mutex_);
        for (;;) {
            // The predicate is always false, so the wait ends only on timeout or a stop request;
            // the jthread's destructor requests that stop.
            wake_.wait_for(lock, stop, kRedraw, [] { return false; });
            if (stop.stop_requested()) break;
            Draw();
        }
        // A carriage return, then clear to end of line, removes the bar.
        std::fputs("\r\033[K", stderr);
    });
}

TProgressBar::~TProgressBar() = default;

void TByteRate::Add(Clock::time_point at, int64_t bytes) {
    samples_.emplace_back(at, bytes);
    while (samples_.size() >= 2 && samples_[1].first <= at - kWindow) samples_.pop_front();
}

std::optional<double> TByteRate::Rate() const {
    if (samples_.empty()) return std::nullopt;
    const auto& [from, fromBytes] = samples_.front();
    const auto& [to, toBytes] = samples_.back();
    if (to - from < kLeast) return std::nullopt;
    return static_cast<double>(toBytes - fromBytes) / std::chrono::duration<double>(to - from).count();
}

std::optional<double> TByteRate::SecondsLeft(int64_t total) const {
    const std::optional<double> rate = Rate();
    if (!rate || *rate <= 0) return std::nullopt;
    const auto& [now, bytes] = samples_.back();
    // The newest sample at least a second older than the latest; if it has the same byte count,
    // nothing moved for a second.
    const auto moved = std::find_if(samples_.rbegin(), samples_.rend(),
                                    [&](const auto& sample) { return sample.first <= now - kLeast; });
    if (moved != samples_.rend() && moved->second == bytes) return std::nullopt;
    return static_cast<double>(std::max<int64_t>(0, total - bytes)) / *rate;
}

std::string TProgressBar::Line(int64_t files, int64_t totalFiles, int64_t bytes, int64_t totalBytes,
                               const TByteRate& rate, int columns) {
    // A total of zero shows as done.
    const double share =
        totalBytes > 0 ? std::min(1.0, static_cast<double>(bytes) / static_cast<double>(totalBytes)) : 1.0;
    std::vector<TLineFigure> figures{
        {Tr("%1/%2 files", {std::to_string(files), std::to_string(totalFiles)}), 0},
        {FormatBytes(static_cast<double>(bytes)) + "/" + FormatBytes(static_cast<double>(totalBytes)), 1},
    };
    if (const std::optional<double> speed = rate.Rate()) figures.push_back({Tr("%1/s", {FormatBytes(*speed)}), 3});
    if (const std::optional<double> left = rate.SecondsLeft(totalBytes))
        figures.push_back({Tr("%1 left", {FormatDuration(*left)}), 2});
    // One column short of the terminal, and at least one, so the line never reaches the last
    // column.
    return FitLine(static_cast<int32_t>(share * 100), figures, static_cast<size_t>(std::max(columns, 2) - 1));
}

void TProgressBar::Draw() {
    // Read once so the sample and the line show the same count.
    const int64_t bytes = bytes_;
    rate_.Add(TByteRate::Clock::now(), bytes);
    const std::string line = Line(files_, totalFiles_, bytes, totalBytes_, rate_, TerminalColumns(stderr));
    std::fputs(("\r" + line + "\033[K").c_str(), stderr);
    std::fflush(stderr);
}

std::string FormatBytes(double bytes) {
    if (bytes < 1000) return Tr("%1 B", {Format("%.0f", bytes)});
    const char* units[] = {"%1 KB", "%1 MB", "%1 GB", "%1 TB"};
    int unit = 0;
    // 1234567 becomes 1234.567, then 1.234567 at unit 1, giving "1.2 MB"; unit stops at TB.
    for (bytes /= 1000; bytes >= 1000 && unit < 3; ++unit) bytes /= 1000;
    return Tr(units[unit], {Format("%.1f", bytes)});
}

std::string FormatDuration(double seconds) {
    if (seconds < 10) return Tr("%1 s", {Format("%.2f", seconds)});
    if (seconds < 60) return Tr("%1 s", {Format("%.1f", seconds)});
    // Rounded to the nearest second: 125.4 gives 125, shown "2:05".
    const auto whole = static_cast<int64_t>(seconds + 0.5);
    char text[32];
    if (whole < 3600) {
        std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(whole / 60), static_cast<int>(whole % 60));
    } else {
        std::snprintf(text, sizeof text, "%d:%02d:%02d", static_cast<int>(whole / 3600),
                      static_cast<int>(whole / 60 % 60), static_cast<int>(whole % 60));
    }
    return text;
}

std::string FormatTimeLeft(std::chrono::seconds left) {
    using namespace std::chrono;
    auto count = [](int64_t n, const char* one, const char* many) { return Tr(n == 1 ? one : many, {std::to_string(n)}); };
    if (left <= seconds::zero()) return Tr("no time");
    // Nearest, so that a release built for 10 days says 10 days, not 9, a
    // moment after its build.
    if (left >= days(1)) return count(floor<days>(left + hours(12)).count(), "%1 day", "%1 days");
    // Whole hours, rounded down: 5 hours 59 minutes says "5 hours".
    if (left >= hours(1)) return count(floor<hours>(left).count(), "%1 hour", "%1 hours");
    return Tr("less than an hour");
}

}  // namespace quarnel
