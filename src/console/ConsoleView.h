// The console updater's receiving side: status texts as lines on standard
// output, the run's progress as one line on a terminal's standard error.
#pragma once

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>

#include "update/UpdateView.h"

namespace quarnel {

class TConsoleView : public TUpdateView {
public:
    using Clock = std::chrono::steady_clock;

    // progress: draw the progress line on err (only worth it on a terminal).
    // verbose: print the run's notes on err as they come.
    // now: the clock the speed is measured by.
    TConsoleView(std::FILE* out, std::FILE* err, bool progress, bool verbose = false,
                 std::function<Clock::time_point()> now = Clock::now);

    void SetStatusCaption(const std::string& text) override;
    void SetButtonsVisible(bool visible) override;
    void UpdateRevision(const std::string& value) override;
    void SetGaugeMax(TGaugeIndex index, int32_t value) override;
    void SetGaugeProgress(TGaugeIndex index, int32_t value) override;
    void QueueStarted(int32_t files, int64_t bytes) override;
    void Note(bool failure, const std::string& text) override;
    // Every note is wanted: the last failure's cause is told even when the
    // notes are not printed.
    bool WantsNotes() const override { return true; }
    // As often as the progress line is redrawn; never without one.
    Clock::duration ProgressInterval() const override { return interval_; }

    // Clears the progress line for good.
    void Finish();

    // The status line as the run left it.
    const std::string& Status() const { return status_; }
    // Why the last thing that failed failed; empty when nothing did.
    const std::string& LastFailure() const { return lastFailure_; }
    // The queue's bytes fetched so far, counted by the manifest's sizes: the
    // files downloaded and the part of the one in hand that has come.
    int64_t BytesDone() const { return completedBytes_ + entryDone_; }

private:
    void Draw(bool force);
    std::string QueueLine();
    std::string CheckLine() const;
    void Clear();

    std::FILE* out_;
    std::FILE* err_;
    bool progress_;
    const bool verbose_;
    std::string lastFailure_;
    const std::function<Clock::time_point()> now_;
    const Clock::duration interval_;
    bool drawn_ = false;
    std::string status_;
    Clock::time_point lastDraw_{};

    // The download queue, once the worker has announced it. Every entry sets
    // the file gauge's maximum twice: to its size as the manifest gives it,
    // for its download, then to its archive's size, for its unpacking.
    // Progress reports may be kept back by the worker, maxima never are.
    bool Fetching() const { return fileMaxima_ % 2 == 1; }
    bool queued_ = false;
    int32_t queueFiles_ = 0;
    int64_t queueBytes_ = 0;
    int32_t filesDone_ = 0;
    int32_t fileMaxima_ = 0;
    // Bytes of the entries before the one in hand, and of that one.
    int64_t completedBytes_ = 0;
    int64_t entrySize_ = 0;
    int64_t entryDone_ = 0;
    // Bytes done over the last few seconds, for the speed.
    std::deque<std::pair<Clock::time_point, int64_t>> samples_;
};

}  // namespace quarnel
