// The console updater's receiving side: status texts as lines on standard
// output, the run's progress as one line on a terminal's standard error.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "update/GetFilesThr.h"
#include "update/RunProgress.h"
#include "update/UpdateView.h"

namespace quarnel {

class TConsoleView : public TUpdateView {
public:
    using Clock = std::chrono::steady_clock;

    // progress: draw the progress line on err (only worth it on a terminal).
    // verbose: print the run's notes on err as they come.
    // now: the clock redraws are spaced by.
    // columns: the terminal's width, asked at each redraw; err's when not given.
    TConsoleView(std::FILE* out, std::FILE* err, bool progress, bool verbose = false,
                 std::function<Clock::time_point()> now = Clock::now, std::function<int()> columns = {});

    void SetStatusCaption(const std::string& text) override;
    void SetButtonsVisible(bool visible) override;
    void UpdateRevision(const std::string& value) override;
    void Progress(const TRunProgressReport& report) override;
    void Note(bool failure, const std::string& text) override;
    // Every note is wanted: the last failure's cause is told even when the
    // notes are not printed.
    bool WantsNotes() const override { return true; }
    // As often as the progress line is redrawn; never without one.
    Clock::duration ProgressInterval() const override { return interval_; }

    // Prints no more status lines, only keeps the last: on a terminal the
    // progress line tells how the run goes.
    void HideStatuses() { statuses_ = false; }

    // Clears the progress line for good.
    void Finish();
    // The run's end in words on out, with the revision reached; on err, the
    // last status when statuses were hidden and the program fails, the
    // cause the run's end told (why it failed, or why its host entries were
    // not added), or, for a failed run without one, the last failure noted,
    // and where the whole story is when the run kept its log.
    void TellEnd(TRunOutcome outcome, int32_t revision, bool programFails, bool logged);

    // The status line as the run left it.
    const std::string& Status() const { return status_; }
    // Why the last thing that failed failed; empty when nothing did.
    const std::string& LastFailure() const { return lastFailure_; }
    // The run's progress as the reports have told it.
    const TRunProgress& Run() const { return run_; }

    // The progress line for a terminal of columns columns: never as wide,
    // so that it cannot wrap; the less important figures go first.
    static std::string ProgressLine(const TRunProgress& run, int columns);

private:
    void Draw(bool force);
    void Clear();

    std::FILE* out_;
    std::FILE* err_;
    bool progress_;
    const bool verbose_;
    std::string lastFailure_;
    const std::function<Clock::time_point()> now_;
    const std::function<int()> columns_;
    const Clock::duration interval_;
    bool drawn_ = false;
    bool statuses_ = true;
    std::string status_;
    Clock::time_point lastDraw_{};
    TRunProgress run_;
};

}  // namespace quarnel
