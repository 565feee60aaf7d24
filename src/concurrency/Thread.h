// A worker thread that is created suspended, started once, owns itself while
// it runs and destroys itself when its Execute has ended.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

#include "concurrency/MainThread.h"

namespace quarnel {

class TThread {
public:
    explicit TThread(std::shared_ptr<TMainThreadQueue> mainThread);
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    virtual ~TThread() = default;

    // Starts a thread created suspended. The thread takes ownership and
    // destroys the object once Execute and OnTerminate have run.
    static void Resume(std::unique_ptr<TThread> thread);
    // Waits until every thread that Resume started has ended, down to the
    // system's own teardown of it (libraries free their per-thread state
    // there), so that none of it overlaps the process's exit. Only for a
    // caller that no running thread waits on: the UI thread once its queue
    // has closed or every OnTerminate has run.
    static void WaitForAll();
    // Waits until every thread that Resume started has ended its run, or
    // until atMost has passed; true when they all have. For a program about
    // to exit that gives its workers a moment to end their runs.
    static bool WaitForRuns(std::chrono::milliseconds atMost);

    // Runs on the UI thread after Execute, while FatalException can still be seen.
    std::function<void(TThread&)> OnTerminate;

    // Asks the run to stop; it ends as soon as it can, and what it has not
    // done stays undone.
    void Terminate() { stop_.request_stop(); }
    bool Terminated() const { return stop_.stop_requested(); }
    // The run's one stop: a copy lets its owner stop it after Resume has
    // taken the thread, and its token reaches everything the run waits on.
    std::stop_source StopSource() const { return stop_; }
    std::stop_token StopToken() const { return stop_.get_token(); }

    // What escaped Execute, if anything; it goes with the object.
    std::exception_ptr FatalException() const { return fatalException_; }

protected:
    virtual void Execute() = 0;

    // Runs method on the UI thread and waits for it; what it raises is
    // raised here. EUiClosed when the UI has closed: method never runs.
    void Synchronize(const std::function<void()>& method);

private:
    void Run();

    std::shared_ptr<TMainThreadQueue> mainThread_;
    std::exception_ptr fatalException_;
    std::stop_source stop_;
};

}  // namespace quarnel
