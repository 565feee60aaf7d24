#include "update/GetFilesThr.h"

#include "text/IntConv.h"
#include "text/Translate.h"
#include "text/SafeText.h"

namespace quarnel {

GFilesThread::GFilesThread(std::shared_ptr<TMainThreadQueue> mainThread, TUpdateView& view)
    : TThread(std::move(mainThread)),
      view_(view),
      wantsNotes_(view.WantsNotes()),
      wantsEveryReport_(view.WantsEveryReport()),
      progressInterval_(view.ProgressInterval()) {}

// Notes carry the server's text (revisions, names, dates, error bodies); the
// log and a terminal get it with its control bytes escaped, and the
// addresses in it without their passwords.
void GFilesThread::Note(bool failure, const std::string& text) {
    const std::string safe = EscapeControls(MaskCredentials(text));
    log_.Write(failure ? Tr("failed: %1", {safe}) : safe);
    if (wantsNotes_) Synchronize([&] { view_.Note(failure, safe); });
}

void GFilesThread::ShowStatus() {
    Synchronize([this] { view_.SetStatusCaption(StatusText); });
}

void GFilesThread::SyncGauge(TUpdateView::TGaugeIndex index) {
    TShownGauge& shown = shown_[index];
    if (shown.heldBack) view_.SetGaugeProgress(index, shown.heldPosition);
    shown.heldBack = false;
    shown.model = view_.Gauge(index);
    shown.known = true;
}

void GFilesThread::SetGaugeMax() {
    Synchronize([this] {
        if (GaugeSelector != TUpdateView::FileGauge && GaugeSelector != TUpdateView::TotalGauge) return;
        const auto index = static_cast<TUpdateView::TGaugeIndex>(GaugeSelector);
        SyncGauge(index);
        view_.SetGaugeMax(index, GaugeValue);
        SyncGauge(index);
    });
}

// Progress comes once per 1024 bytes of a download, and a hand-over costs
// far more than the bytes do; a report that would leave the bar as drawn, or
// that the view would not draw yet, is kept back until the gauge's next
// hand-over, which applies it first.
void GFilesThread::SetProgress(TUpdateView::TGaugeIndex index) {
    TShownGauge& shown = shown_[index];
    if (shown.known && !wantsEveryReport_) {
        TGaugeModel next = shown.model;
        if (!next.SetProgress(GaugeValue) ||
            std::chrono::steady_clock::now() - shown.handedOver < progressInterval_) {
            shown.heldBack = next.Progress() != shown.model.Progress();
            shown.heldPosition = next.Progress();
            return;
        }
    }
    // This report supersedes any kept back.
    shown.heldBack = false;
    Synchronize([this, index] {
        SyncGauge(index);
        view_.SetGaugeProgress(index, GaugeValue);
        SyncGauge(index);
    });
    shown.handedOver = std::chrono::steady_clock::now();
}

void GFilesThread::SetFileProgress() {
    SetProgress(TUpdateView::FileGauge);
}

void GFilesThread::SetTotalProgress() {
    SetProgress(TUpdateView::TotalGauge);
}

void GFilesThread::StoreRevision() {
    Synchronize([this] { view_.UpdateRevision(IntToStr(LocalRevision)); });
}

void GFilesThread::HideButtons() {
    Synchronize([this] { view_.SetButtonsVisible(false); });
}

void GFilesThread::ShowButtons() {
    Synchronize([this] { view_.SetButtonsVisible(true); });
}

}  // namespace quarnel
