/*
 * Shows a run on the console: status texts as lines on out, notes on err when verbose, and the
 * progress as one line on err that is rewritten in place. Every method that prints a line first
 * calls Clear to erase the progress line, then Draw(true) to put it back under the new text.
 * Progress reports feed run_, and redraws are spaced by kRedraw unless a new phase or a printed
 * line forces one. Finish stops the drawing for good, and TellEnd then sums up the run from run_,
 * status_ and lastFailure_.
 */
#include "console/ConsoleView.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/TerminalWidth.h"
#include "settings/Settings.h"
#include "text/LineFit.h"
#include "text/SafeText.h"
#include "text/Translate.h"
#include "update/ProgressText.h"

namespace quarnel {

namespace {

constexpr auto kRedraw = std::chrono::milliseconds(100);

}  // namespace

TConsoleView::TConsoleView(std::FILE* out, std::FILE* err, bool progress, bool verbose,
                           std::function<Clock::time_point()> now, std::function<int()> columns)
    : out_(out),
      err_(err),
      progress_(progress),
      verbose_(verbose),
      now_(std::move(now)),
      columns_(columns ? std::move(columns) : [err] { return TerminalColumns(err); }),
      interval_(progress ? Clock::duration(kRedraw) : Clock::duration::max()) {}

void TConsoleView::SetStatusCaption(const std::string& text) {
    status_ = text;
    // The text is kept even when empty or hidden, because TellEnd reports the last status a run
    // left.
    if (text.empty() || !statuses_) return;
    Clear();
    std::fprintf(out_, "%s\n", EscapeControls(text).c_str());
    std::fflush(out_);
    Draw(true);
}

void TConsoleView::Note(bool failure, const std::string& text) {
    // Recorded before the verbose check, so TellEnd can name the cause of a failed run even when
    // no notes were printed.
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

void TConsoleView::Progress(const TRunProgressReport& report) {
    // Read before Add changes the phase, so a phase change redraws at once instead of leaving the
    // old phase on screen for up to 100 ms.
    const bool newPhase = !run_.Started() || run_.Phase() != report.phase;
    run_.Add(report);
    Draw(newPhase);
}

std::string TConsoleView::ProgressLine(const TRunProgress& run, int columns) {
    // One column is left unused so the line never reaches the last column and wraps: 80 columns
    // give 79 characters, and 0 or negative widths give 1.
    const size_t room = static_cast<size_t>(std::max(columns, 2) - 1);
    const TRunProgressReport& last = run.Last();
    const std::optional<double> speed = run.Speed();
    std::vector<TLineFigure> figures;
    std::optional<int32_t> bar;
    switch (run.Phase()) {
        case TRunPhase::Manifest:
            figures.push_back({Tr("file list"), 0});
            figures.push_back({SizeText(last.bytesDone), 1});
            if (speed) figures.push_back({SpeedText(*speed), 3});
            break;
        case TRunPhase::Checking:
            figures.push_back({Tr("checking files"), 1});
            figures.push_back({std::to_string(last.filesDone) + "/" + std::to_string(last.filesQueued), 0});
            break;
        case TRunPhase::Downloading:
        case TRunPhase::Done:
            bar = run.Percent();
            figures.push_back({std::to_string(run.Percent()) + "%", 0});
            // Clamped so the text never shows more bytes done than queued.
            figures.push_back({Tr("%1 of %2", {SizeText(std::min(last.bytesDone, last.bytesQueued)),
                                                  SizeText(last.bytesQueued)}),
                               1});
            if (speed) figures.push_back({SpeedText(*speed), 3});
            if (const auto left = run.TimeLeft()) figures.push_back({TimeLeftText(*left), 2});
            figures.push_back(
                {Tr("| files %1/%2", {std::to_string(last.filesDone), std::to_string(last.filesQueued)}), 4});
            break;
    }
    return FitLine(bar, figures, room);
}

void TConsoleView::Draw(bool force) {
    if (!progress_ || !run_.Started()) return;
    const auto now = now_();
    // Throttles unforced redraws: after a draw at 0 ms, a report at 60 ms is skipped and one at
    // 120 ms draws.
    if (!force && now - lastDraw_ < kRedraw) return;
    lastDraw_ = now;
    std::string line = "\r";
    // The carriage return goes back to the start of the line, and the erase-to-end sequence
    // removes what is left of a longer previous line.
    line.append(ProgressLine(run_, columns_())).append("\x1b[K");
    std::fputs(line.c_str(), err_);
    std::fflush(err_);
    drawn_ = true;
}

void TConsoleView::Clear() {
    // Nothing is erased unless a line was drawn, so output that never showed progress gets no
    // escape codes.
    if (!drawn_) return;
    std::fputs("\r\x1b[K", err_);
    std::fflush(err_);
    drawn_ = false;
}

void TConsoleView::Finish() {
    Clear();
    // Later Draw calls then return at once, so nothing redraws over the closing text.
    progress_ = false;
}

void TConsoleView::TellEnd(TRunOutcome outcome, int32_t revision, bool programFails, bool logged) {
    // The last status is empty when nothing needed updating; the run's end is said in words.
    const bool succeeded = outcome != TRunOutcome::Failed && outcome != TRunOutcome::Cancelled;
    if (succeeded)
        std::fprintf(out_, "%s\n", Tr("The client is up to date at revision %1.", {std::to_string(revision)}).c_str());
    else if (outcome == TRunOutcome::Cancelled) std::fprintf(out_, "%s\n", Tr("The update was cancelled.").c_str());
    else std::fprintf(out_, "%s\n", Tr("The update failed.").c_str());
    // The status a run ended with says why it failed, also when none was printed.
    if (!statuses_ && programFails && outcome != TRunOutcome::Cancelled && !status_.empty())
        std::fprintf(err_, "quarnel-update: %s\n", EscapeControls(status_).c_str());
    // Why, in the player's words. With verbose every failure was told as it
    // came, but not what the player can do about the host entries.
    const std::string& cause = run_.Last().cause;
    // With verbose every failure was already printed as it came, so only a quiet run repeats the
    // cause here.
    if (outcome == TRunOutcome::Failed && !verbose_) {
        const std::string& why = cause.empty() ? lastFailure_ : cause;
        if (!why.empty()) std::fprintf(err_, "quarnel-update: %s\n", EscapeControls(why).c_str());
    } else if (succeeded && !cause.empty()) {
        std::fprintf(err_, "quarnel-update: %s\n", EscapeControls(cause).c_str());
    }
    // Only unsuccessful runs point to the log.
    if (!succeeded && logged) {
        const std::string where = Tr("the run is told in full in update.log in the client folder");
        std::fprintf(err_, "quarnel-update: %s\n", where.c_str());
    }
}

}  // namespace quarnel
