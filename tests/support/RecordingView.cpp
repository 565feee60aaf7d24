/*
 * Turns each view operation into a text line in log. It records the thread of the first operation
 * and flags any later one from another thread. Gauge calls are passed on to TUpdateView so its
 * rules still apply and GaugeChanged records repaints.
 */
#include "support/RecordingView.h"

namespace quarnel::test {

void RecordingView::Record(std::string line) {
    // An unset id means nothing has been recorded yet, so the first caller becomes the UI thread.
    if (uiThread == std::thread::id()) uiThread = std::this_thread::get_id();
    if (uiThread != std::this_thread::get_id()) wrongThread = true;
    log.push_back(std::move(line));
    if (onRecord) onRecord(log.back());
}

void RecordingView::Note(bool failure, const std::string& text) {
    notes.push_back(failure ? "failed: " + text : text);
}

void RecordingView::SetStatusCaption(const std::string& text) {
    Record("status:" + text);
    status = text;
}

void RecordingView::SetButtonsVisible(bool visible) {
    Record(visible ? "buttons:shown" : "buttons:hidden");
    buttonsVisible = visible;
}

void RecordingView::UpdateRevision(const std::string& value) {
    Record("revision:" + value);
}

void RecordingView::SetGaugeMax(TGaugeIndex index, int32_t value) {
    Record("max" + std::to_string(index) + ":" + std::to_string(value));
    // Recorded first, then handed to the base, which may call GaugeChanged.
    TUpdateView::SetGaugeMax(index, value);
}

void RecordingView::Progress(const TRunProgressReport& report) {
    // Progress never sets uiThread. It only checks the thread once a recorded operation has fixed
    // it.
    if (uiThread != std::thread::id() && uiThread != std::this_thread::get_id()) wrongThread = true;
    reports.push_back(report);
    if (onProgress) onProgress(report);
}

void RecordingView::SetGaugeProgress(TGaugeIndex index, int32_t value) {
    Record("pos" + std::to_string(index) + ":" + std::to_string(value));
    TUpdateView::SetGaugeProgress(index, value);
}

void RecordingView::GaugeChanged(TGaugeIndex index) {
    // The percent is read from the base's gauge after it has applied the new value.
    repaints.push_back("gauge" + std::to_string(index) + ":" + std::to_string(Gauge(index).PercentDone()));
}

}  // namespace quarnel::test
