#include "launcher/window/ProgressCaption.h"

#include <algorithm>
#include <cstdio>

#include "text/Translate.h"

namespace quarnel {

namespace {

std::string Decimal(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string Megabytes(int64_t bytes) { return Tr("%1 MB", {Decimal(static_cast<double>(bytes) / 1e6)}); }

constexpr const char* kSeparator = " · ";

}  // namespace

std::string ProgressCaption(const TRunProgress& run) {
    if (!run.Started()) return {};
    const TRunProgressReport& last = run.Last();
    if (run.Phase() == TRunPhase::Done && !last.cause.empty()) return last.cause;
    std::string caption;
    switch (run.Phase()) {
        case TRunPhase::Manifest:
            caption = Tr("File list: %1", {Megabytes(last.bytesDone)});
            break;
        case TRunPhase::Checking:
            // A check moves no bytes: a speed there would say nothing.
            return Tr("Checked %1 of %2 files", {std::to_string(last.filesDone), std::to_string(last.filesQueued)});
        case TRunPhase::Downloading:
        case TRunPhase::Done:
            if (last.bytesQueued == 0) return {};
            caption = Tr("%1 of %2", {Megabytes(std::min(last.bytesDone, last.bytesQueued)), Megabytes(last.bytesQueued)});
            break;
    }
    if (const auto speed = run.Speed()) caption.append(kSeparator).append(Tr("%1 MB/s", {Decimal(*speed / 1e6)}));
    if (const auto left = run.TimeLeft()) caption.append(kSeparator).append(Tr("%1 left", {ClockText(*left)}));
    return caption;
}

}  // namespace quarnel
