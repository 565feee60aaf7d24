/*
 * Checks the channel through which a ScriptedWorker on its own thread hands operations to the UI
 * thread. Each operation the view runs is logged, and Run returns whatever exception escaped the
 * script. The tests cover order and thread, selectors matching neither gauge, errors raised on the
 * UI side and thrown again in the worker, escaped errors and the worker's own teardown, and a run
 * ending only after its thread is gone. They also cover a closed UI raising EUiClosed, and
 * progress reports kept back without changing what the window shows.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/AddressWait.h"
#include "platform/Exceptions.h"
#include "support/WorkerHarness.h"

using namespace quarnel;
using namespace quarnel::test;
using Strings = std::vector<std::string>;

TEST(UiChannel, EveryOperationRunsOnTheUiThreadInOrder) {
    WorkerHarness h;
    std::thread::id workerThread;
    // Run gives back an exception pointer that is empty when the script finished without throwing.
    const auto escaped = h.Run([&](ScriptedWorker& w) {
        workerThread = std::this_thread::get_id();
        w.HideButtons();
        w.StatusText = "Загрузка списка обновлений";
        w.ShowStatus();
        w.GaugeSelector = 1;
        w.GaugeValue = 3;
        w.SetGaugeMax();
        w.GaugeValue = 2;
        w.SetTotalProgress();
        w.GaugeSelector = 0;
        w.GaugeValue = 1000;
        w.SetGaugeMax();
        w.GaugeValue = 1024;
        w.SetFileProgress();
        w.LocalRevision = -3;
        w.StoreRevision();
        w.StatusText = "";
        w.ShowStatus();
        w.ShowButtons();
    });
    EXPECT_FALSE(escaped);
    EXPECT_EQ(h.view.log, (Strings{"buttons:hidden", "status:Загрузка списка обновлений", "max1:3", "pos1:2",
                                   "max0:1000", "pos0:1024", "revision:-3", "status:", "buttons:shown"}));
    EXPECT_EQ(h.view.uiThread, std::this_thread::get_id());
    EXPECT_NE(workerThread, std::this_thread::get_id());
    EXPECT_FALSE(h.view.wrongThread);
    // The 1024 report was pulled down to the maximum of 1000.
    EXPECT_EQ(h.view.Gauge(TUpdateView::FileGauge).Progress(), 1000) << "a position is pulled to the maximum";
    EXPECT_EQ(h.view.Gauge(TUpdateView::TotalGauge).Progress(), 2);
    EXPECT_EQ(h.view.status, "");
}

TEST(UiChannel, GaugeSelectorOutsideBothGaugesChangesNothing) {
    WorkerHarness h;
    h.Run([](ScriptedWorker& w) {
        // Neither 2 nor -1 names a gauge, so nothing is logged and both gauges keep their maximum
        // of 100.
        w.GaugeSelector = 2;
        w.GaugeValue = 5;
        w.SetGaugeMax();
        w.GaugeSelector = -1;
        w.SetGaugeMax();
    });
    EXPECT_TRUE(h.view.log.empty());
    EXPECT_EQ(h.view.Gauge(TUpdateView::FileGauge).MaxValue(), 100);
    EXPECT_EQ(h.view.Gauge(TUpdateView::TotalGauge).MaxValue(), 100);
}

TEST(UiChannel, AnErrorOnTheUiThreadIsRaisedAgainInTheWorker) {
    WorkerHarness h;
    std::string caught;
    const auto escaped = h.Run([&](ScriptedWorker& w) {
        w.GaugeSelector = 0;
        w.GaugeValue = -1;
        try {
            w.SetGaugeMax();
        } catch (const EInvalidOperation& e) {
            caught = e.Message();
        }
        w.GaugeValue = 7;
        w.SetGaugeMax();
    });
    EXPECT_FALSE(escaped);
    EXPECT_EQ(caught, "Value must be between 1 and 2147483647");
    // The worker carries on after catching, and its next maximum still reaches the view.
    EXPECT_EQ(h.view.Gauge(TUpdateView::FileGauge).MaxValue(), 7);
}

TEST(UiChannel, AnErrorEscapingTheRunIsHeldAndTheWorkerFreesItself) {
    // The script's capture holds the only reference, so the destructor runs when the worker frees
    // its script, and it wakes the waiting test.
    struct Probe {
        explicit Probe(std::atomic<uint32_t>& flag) : destroyed(flag) {}
        std::atomic<uint32_t>& destroyed;
        ~Probe() {
            destroyed = 1;
            WakeAll(destroyed);
        }
    };
    WorkerHarness h;
    std::atomic<uint32_t> destroyed{0};
    auto probe = std::make_shared<Probe>(destroyed);
    const auto escaped = h.Run([probe = std::move(probe)](ScriptedWorker& w) {
        w.HideButtons();
        throw EInOutError("disk gone");
    });
    ASSERT_TRUE(escaped);
    EXPECT_THROW(std::rethrow_exception(escaped), EInOutError);
    EXPECT_EQ(h.view.log, Strings{"buttons:hidden"}) << "the buttons stay hidden";
    // The worker ends on its own thread right after OnTerminate; wait for it.
    while (destroyed == 0) WaitWhileEquals(destroyed, 0);
    EXPECT_EQ(destroyed, 1u);
}

TEST(UiChannel, ARunIsOverOnlyOnceItsThreadIsGone) {
    // Freed by the thread's own teardown, as a library's per-thread state is.
    static std::atomic<int> freed{0};
    struct PerThread {
        ~PerThread() { ++freed; }
    };
    WorkerHarness h;
    for (int runs = 1; runs <= 3; ++runs) {
        h.Run([](ScriptedWorker&) { thread_local PerThread state; });
        // The count is already raised when Run returns, which shows the thread's teardown finished
        // first.
        EXPECT_EQ(freed, runs);
    }
}

TEST(UiChannel, AClosedUiRunsNothingMoreAndTheWorkerIsToldSo) {
    WorkerHarness h;
    std::atomic<int32_t> stage{0};
    std::string caught;
    // Built by hand instead of through Run, so the test can stop and close the loop between the
    // worker's two reports.
    auto worker = std::make_unique<ScriptedWorker>(h.loop, h.view, [&](ScriptedWorker& w) {
        w.StatusText = "before";
        w.ShowStatus();
        stage = 1;
        WakeAll(stage);
        while (stage == 1) WaitWhileEquals(stage, 1);
        try {
            w.StatusText = "after";
            w.ShowStatus();
        } catch (const EUiClosed&) {
            caught = "closed";
        }
        stage = 3;
        WakeAll(stage);
    });
    // Resume takes ownership of the worker and starts it.
    TThread::Resume(std::move(worker));
    std::thread ui([&] { h.loop->Run(); });
    while (stage == 0) WaitWhileEquals(stage, 0);
    h.loop->Quit();
    ui.join();
    h.loop->Close();
    stage = 2;
    WakeAll(stage);
    while (stage == 2) WaitWhileEquals(stage, 2);
    EXPECT_EQ(caught, "closed");
    EXPECT_EQ(h.view.log, Strings{"status:before"});
}

TEST(UiChannel, ReportsKeptBackNeverChangeWhatTheWindowShows) {
    // Downloads report every 1024 bytes against maxima set before and after.
    const auto script = [](ScriptedWorker& w) {
        // The maxima include 0 and values far below the position, so many reports get pulled into
        // range.
        const int32_t maxima[] = {1000000, 10, 0, 5000, 1000000, 3};
        int32_t position = 0;
        for (const int32_t maximum : maxima) {
            w.GaugeSelector = 0;
            w.GaugeValue = maximum;
            w.SetGaugeMax();
            for (int i = 0; i < 700; ++i) {
                position += 1024 + i % 3;
                w.GaugeValue = position;
                w.SetFileProgress();
            }
            w.GaugeValue = position / 2;
            w.SetTotalProgress();
        }
        w.GaugeValue = 0;
        w.SetFileProgress();
    };
    WorkerHarness every, kept;
    // This view does not take every report, so most are kept back instead of being handed over.
    kept.view.everyReport = false;
    every.Run(script);
    kept.Run(script);
    // The same repaint count and the same final gauges show that keeping reports back changes
    // nothing visible.
    EXPECT_EQ(kept.view.repaints, every.view.repaints);
    for (const auto index : {TUpdateView::FileGauge, TUpdateView::TotalGauge}) {
        EXPECT_EQ(kept.view.Gauge(index).MaxValue(), every.view.Gauge(index).MaxValue());
        EXPECT_EQ(kept.view.Gauge(index).PercentDone(), every.view.Gauge(index).PercentDone());
    }
    EXPECT_LT(kept.view.log.size() * 10, every.view.log.size()) << "most reports need no hand-over";
}

TEST(UiChannel, AViewThatDrawsNoProgressGetsTheGaugesOnlyWithTheirNextMaximum) {
    WorkerHarness h;
    h.view.everyReport = false;
    // An endless interval means no report is handed over because of elapsed time.
    h.view.interval = std::chrono::steady_clock::duration::max();
    h.Run([](ScriptedWorker& w) {
        w.GaugeSelector = 0;
        w.GaugeValue = 1000;
        w.SetGaugeMax();
        for (w.GaugeValue = 0; w.GaugeValue <= 900; w.GaugeValue += 100) w.SetFileProgress();
        w.GaugeValue = 2000;
        w.SetGaugeMax();
        w.GaugeValue = 1500;
        w.SetFileProgress();
    });
    // The report of 900 reaches the view only when the next maximum is handed over, and 1500 never
    // does.
    EXPECT_EQ(h.view.log, (Strings{"max0:1000", "pos0:900", "max0:2000"}));
    EXPECT_EQ(h.view.Gauge(TUpdateView::FileGauge).Progress(), 900) << "the last report waits for a hand-over";
}
