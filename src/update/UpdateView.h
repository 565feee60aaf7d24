// What an update worker drives: the status line, the two gauges, the Play
// and full-check buttons and the store of the reached revision. The window,
// the console updater and the tests each provide one. Every member is
// called on the UI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "update/GaugeModel.h"
#include "update/RunProgress.h"

namespace quarnel {

class TUpdateView {
public:
    enum TGaugeIndex { FileGauge = 0, TotalGauge = 1 };

    virtual ~TUpdateView() = default;

    virtual void SetStatusCaption(const std::string& text) = 0;
    // Play first, then full check.
    virtual void SetButtonsVisible(bool visible) = 0;
    // Stores the revision reached, given as decimal text.
    virtual void UpdateRevision(const std::string& value) = 0;

    // Both follow the gauge's rules (TGaugeModel) and call GaugeChanged when
    // the drawn bar changes; a refused maximum raises.
    virtual void SetGaugeMax(TGaugeIndex index, int32_t value);
    virtual void SetGaugeProgress(TGaugeIndex index, int32_t value);

    const TGaugeModel& Gauge(TGaugeIndex index) const { return gauges_[index]; }

    // Where the run stands, for the figures a front end shows beside the
    // gauges (TRunProgress): a tenth of a second apart at most, and at each
    // change of phase and at the end.
    virtual void Progress(const TRunProgressReport& /*report*/) {}

    // The run's account of itself as its log has it: a request and what
    // came back, a file installed, or, when failure is set, why something
    // failed. Only a view that WantsNotes gets them.
    virtual void Note(bool /*failure*/, const std::string& /*text*/) {}
    virtual bool WantsNotes() const { return false; }

    // A front end that records every report returns true; the others let a
    // worker keep to itself a progress report that would not change the bar.
    virtual bool WantsEveryReport() const { return false; }
    // How often a front end redraws its gauges at most: a worker keeps to
    // itself a progress report that comes sooner after the gauge's last
    // hand-over, and the gauge's next hand-over brings it up to date.
    // Zero for every change of a bar, max() for none. Both are fixed for
    // the view's lifetime, and workers read them on their own threads.
    virtual std::chrono::steady_clock::duration ProgressInterval() const { return {}; }

protected:
    // The gauge's drawn bar changed; a front end repaints it here.
    virtual void GaugeChanged(TGaugeIndex) {}

private:
    TGaugeModel gauges_[2];
};

}  // namespace quarnel
