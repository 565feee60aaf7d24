#include "console/ConsoleView.h"

#include <algorithm>

#include "launcher/Settings.h"

namespace quarnel {

namespace {

constexpr auto kRedraw = std::chrono::milliseconds(100);
constexpr auto kSpeedWindow = std::chrono::seconds(5);
// Less than this and a rate says little yet.
constexpr auto kSpeedMinimum = std::chrono::seconds(1);
// A file this size takes long enough to deserve a bar of its own.
constexpr int64_t kLargeFile = 4'000'000;
constexpr int kBarWidth = 30;

std::string Bar(int32_t percent) {
    const int filled = std::clamp(percent, 0, 100) * kBarWidth / 100;
    // Appended piece by piece: GCC 12 takes "text" + std::string for an
    // overlapping copy at -O3 and warns.
    std::string bar = "[";
    bar.append(static_cast<size_t>(filled), '#').append(static_cast<size_t>(kBarWidth - filled), '-');
    return bar.append("] ").append(std::to_string(percent)).append("%");
}

std::string Megabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    return text;
}

int32_t Percent(int64_t done, int64_t whole) {
    return whole <= 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(done, whole) * 100 / whole);
}

}  // namespace

TConsoleView::TConsoleView(std::FILE* out, std::FILE* err, bool progress, bool verbose,
                           std::function<Clock::time_point()> now)
    : out_(out),
      err_(err),
      progress_(progress),
      verbose_(verbose),
      now_(std::move(now)),
      interval_(progress ? Clock::duration(kRedraw) : Clock::duration::max()) {}

void TConsoleView::SetStatusCaption(const std::string& text) {
    status_ = text;
    if (text.empty()) return;
    Clear();
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
    Draw(true);
}

void TConsoleView::Note(bool failure, const std::string& text) {
    if (failure) lastFailure_ = text;
    if (!verbose_) return;
    Clear();
    std::fprintf(err_, "%s\n", text.c_str());
    std::fflush(err_);
    Draw(true);
}

void TConsoleView::SetButtonsVisible(bool) {}

void TConsoleView::UpdateRevision(const std::string& value) {
    quarnel::UpdateRevision(value);
}

void TConsoleView::QueueStarted(int32_t files, int64_t bytes) {
    queued_ = true;
    queueFiles_ = files;
    queueBytes_ = bytes;
    filesDone_ = 0;
    fileMaxima_ = 0;
    completedBytes_ = entrySize_ = entryDone_ = 0;
    samples_.clear();
}

void TConsoleView::SetGaugeMax(TGaugeIndex index, int32_t value) {
    TUpdateView::SetGaugeMax(index, value);
    if (queued_ && index == FileGauge) {
        if (++fileMaxima_ % 2 == 1) {
            completedBytes_ += entryDone_;
            entrySize_ = std::max(0, value);
            entryDone_ = 0;
        } else {
            // The unpacking starts once the download has come whole.
            entryDone_ = entrySize_;
        }
    }
    Draw(false);
}

void TConsoleView::SetGaugeProgress(TGaugeIndex index, int32_t value) {
    TUpdateView::SetGaugeProgress(index, value);
    if (queued_ && index == FileGauge && Fetching()) entryDone_ = std::clamp<int64_t>(value, 0, entrySize_);
    // The gauge counts the entries handled, and drops back to 0 at the end.
    if (queued_ && index == TotalGauge) filesDone_ = std::max(filesDone_, value);
    Draw(false);
}

std::string TConsoleView::QueueLine() {
    const auto now = now_();
    const int64_t done = std::min(BytesDone(), queueBytes_);
    samples_.emplace_back(now, done);
    // The oldest sample kept is the last one from before the window, so a
    // stall shows as no speed rather than none known.
    while (samples_.size() > 1 && now - samples_[1].first >= kSpeedWindow) samples_.pop_front();

    std::string line = Bar(Percent(done, queueBytes_)) + "  " + Megabytes(static_cast<double>(done)) + " of " +
                       Megabytes(static_cast<double>(queueBytes_));
    const auto span = now - samples_.front().first;
    if (span >= kSpeedMinimum) {
        const double speed =
            static_cast<double>(done - samples_.front().second) / std::chrono::duration<double>(span).count();
        char figures[64];
        if (speed > 0) {
            const auto left = static_cast<long long>(static_cast<double>(queueBytes_ - done) / speed);
            std::snprintf(figures, sizeof figures, "  %.1f MB/s  %lld:%02lld left", speed / 1e6, left / 60, left % 60);
        } else {
            std::snprintf(figures, sizeof figures, "  0.0 MB/s");
        }
        line += figures;
    }
    line += "  | files " + std::to_string(filesDone_) + "/" + std::to_string(queueFiles_);
    if (Fetching() && entrySize_ >= kLargeFile)
        line += "  | this file " + std::to_string(Percent(entryDone_, entrySize_)) + "%";
    return line;
}

// Before the downloads: the manifest's own download, then the files checked.
std::string TConsoleView::CheckLine() const {
    const TGaugeModel& file = Gauge(FileGauge);
    const TGaugeModel& total = Gauge(TotalGauge);
    return Bar(file.PercentDone()) + "  " + Megabytes(file.Progress()) + " of " + Megabytes(file.MaxValue()) +
           "  | files " + std::to_string(total.Progress()) + "/" + std::to_string(total.MaxValue() + 1);
}

void TConsoleView::Draw(bool force) {
    if (!progress_) return;
    const auto now = now_();
    if (!force && now - lastDraw_ < kRedraw) return;
    lastDraw_ = now;
    std::string line = "\r";
    line.append(queued_ ? QueueLine() : CheckLine()).append("\x1b[K");
    std::fputs(line.c_str(), err_);
    std::fflush(err_);
    drawn_ = true;
}

void TConsoleView::Clear() {
    if (!drawn_) return;
    std::fputs("\r\x1b[K", err_);
    std::fflush(err_);
    drawn_ = false;
}

void TConsoleView::Finish() {
    Clear();
    progress_ = false;
}

}  // namespace quarnel
