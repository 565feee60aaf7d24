// The worker's progress reports: the typed account of the run that the
// front ends turn into percent, speed and time left.
#include <chrono>

#include "update/GetFilesThr.h"

namespace quarnel {

namespace {

// Reports are cheap to make and dear to hand over: at most this often.
constexpr auto kReportEvery = std::chrono::milliseconds(100);

}  // namespace

std::chrono::steady_clock::time_point GFilesThread::ReportProgress(TRunProgressReport report, bool now) {
    const auto at = std::chrono::steady_clock::now();
    if (!now && reported_ && reported_->phase == report.phase && at - reported_->at < kReportEvery)
        return reported_->at + kReportEvery;
    report.lineBytes = transfers_ ? transfers_->LineBytes() : 0;
    report.at = at;
    reported_ = std::move(report);
    Synchronize([this] { view_.Progress(*reported_); });
    return std::chrono::steady_clock::time_point::max();
}

void GFilesThread::ReportEnd(bool succeeded) {
    TRunProgressReport report = reported_.value_or(TRunProgressReport{});
    report.phase = TRunPhase::Done;
    report.succeeded = succeeded;
    // A failed run tells why it failed; one that did not, why its hosts file
    // stayed as it was, if it did.
    report.cause = succeeded || cause_.empty() ? hostsCause_ : cause_;
    report.file.clear();
    ReportProgress(std::move(report), true);
}

}  // namespace quarnel
