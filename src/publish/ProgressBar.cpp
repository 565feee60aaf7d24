#include "publish/ProgressBar.h"

#include <algorithm>
#include <cstdio>

#include "platform/Process.h"
#include "text/Translate.h"

namespace quarnel {

namespace {

constexpr auto kRedraw = std::chrono::milliseconds(200);
constexpr int kBarWidth = 24;

std::string Format(const char* format, double value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

TProgressBar::TProgressBar(int64_t files, int64_t bytes)
    : totalFiles_(files), totalBytes_(bytes), start_(std::chrono::steady_clock::now()) {
    if (!StandardErrorIsTerminal()) return;
    drawer_ = std::jthread([this](std::stop_token stop) {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait_for(lock, stop, kRedraw, [] { return false; });
            if (stop.stop_requested()) break;
            Draw();
        }
        std::fputs("\r\033[K", stderr);
    });
}

TProgressBar::~TProgressBar() = default;

void TProgressBar::Draw() {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const int64_t bytes = bytes_;
    const double share = totalBytes_ > 0 ? std::min(1.0, static_cast<double>(bytes) / totalBytes_) : 1.0;
    const int filled = static_cast<int>(share * kBarWidth);
    const double speed = seconds > 0 ? bytes / seconds : 0;
    std::string line = "\r[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] " +
                       Tr("%1/%2 files", {std::to_string(files_.load()), std::to_string(totalFiles_)}) + "  " +
                       FormatBytes(static_cast<double>(bytes)) + "/" + FormatBytes(static_cast<double>(totalBytes_)) +
                       "  " + Tr("%1/s", {FormatBytes(speed)});
    if (speed > 0) line += "  " + Tr("%1 left", {FormatDuration(static_cast<double>(totalBytes_ - bytes) / speed)});
    std::fputs((line + "\033[K").c_str(), stderr);
    std::fflush(stderr);
}

std::string FormatBytes(double bytes) {
    if (bytes < 1000) return Tr("%1 B", {Format("%.0f", bytes)});
    const char* units[] = {"%1 KB", "%1 MB", "%1 GB", "%1 TB"};
    int unit = 0;
    for (bytes /= 1000; bytes >= 1000 && unit < 3; ++unit) bytes /= 1000;
    return Tr(units[unit], {Format("%.1f", bytes)});
}

std::string FormatDuration(double seconds) {
    if (seconds < 10) return Tr("%1 s", {Format("%.2f", seconds)});
    if (seconds < 60) return Tr("%1 s", {Format("%.1f", seconds)});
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
    if (left >= hours(1)) return count(floor<hours>(left).count(), "%1 hour", "%1 hours");
    return Tr("less than an hour");
}

}  // namespace quarnel
