/*
 * Turns a run's latest report into the caption line. It shows a count chosen by phase and then,
 * except while checking, the speed and time left when the run has them. A finished run that
 * carries a cause shows only that cause.
 */
#include "launcher/window/ProgressCaption.h"

#include <algorithm>
#include "text/Translate.h"
#include "update/ProgressText.h"

namespace quarnel {

namespace {

constexpr const char* kSeparator = " · ";

}  // namespace

std::string ProgressCaption(const TRunProgress& run) {
    if (!run.Started()) return {};
    const TRunProgressReport& last = run.Last();
    // A finished run's cause takes the place of its last byte figures, so the figures never hide
    // the reason.
    if (run.Phase() == TRunPhase::Done && !last.cause.empty()) return last.cause;
    std::string caption;
    switch (run.Phase()) {
        case TRunPhase::Manifest:
            caption = Tr("File list: %1", {SizeText(last.bytesDone)});
            break;
        case TRunPhase::Checking:
            // A check moves no bytes: a speed there would say nothing.
            return Tr("Checked %1 of %2 files", {std::to_string(last.filesDone), std::to_string(last.filesQueued)});
        case TRunPhase::Downloading:
        case TRunPhase::Done:
            // With nothing queued there is no count to give, so no speed or time left is shown
            // either.
            if (last.bytesQueued == 0) return {};
            // The min keeps the done figure from passing the total: 12 MB done of 10 MB queued
            // reads as 10 MB of 10 MB.
            caption = Tr("%1 of %2", {SizeText(std::min(last.bytesDone, last.bytesQueued)), SizeText(last.bytesQueued)});
            break;
    }
    if (const auto speed = run.Speed()) caption.append(kSeparator).append(SpeedText(*speed));
    if (const auto left = run.TimeLeft()) caption.append(kSeparator).append(TimeLeftText(*left));
    return caption;
}

}  // namespace quarnel
