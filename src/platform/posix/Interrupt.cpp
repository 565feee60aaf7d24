/*
 * A signal handler writes the signal's number as one byte into a pipe. A thread reads the pipe and
 * calls onInterrupt outside the handler. The destructor restores the old handlers, sends the byte
 * kQuit to stop the thread, joins it and closes the pipe.
 */
#include "platform/Interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <thread>

#include "platform/Exceptions.h"

namespace quarnel {

namespace {

// The write end of the watch's pipe: all a signal handler may safely touch.
std::atomic<int> gSignalPipe{-1};

void OnSignal(int signal) {
    // errno is saved because the handler's write may change it for the code the signal
    // interrupted.
    const int saved = errno;
    const auto byte = static_cast<char>(signal);
    if (const int pipe = gSignalPipe.load(); pipe >= 0) [[maybe_unused]] const auto written = ::write(pipe, &byte, 1);
    errno = saved;
}

constexpr int kSignals[] = {SIGINT, SIGTERM};
constexpr char kQuit = 0;

}  // namespace

struct TInterruptWatch::TState {
    int pipe[2] = {-1, -1};
    struct sigaction previous[std::size(kSignals)] {};
    std::thread thread;
};

TInterruptWatch::TInterruptWatch(std::function<void()> onInterrupt) : state_(std::make_unique<TState>()) {
    if (::pipe(state_->pipe) != 0) throw EInOutError("Cannot watch for interrupts. " + SysErrorMessage(errno));
    for (const int end : state_->pipe) ::fcntl(end, F_SETFD, FD_CLOEXEC);
    // The pipe is published before the handlers are installed, so the first signal already finds
    // it.
    gSignalPipe.store(state_->pipe[1]);
    state_->thread = std::thread([read = state_->pipe[0], onInterrupt = std::move(onInterrupt)] {
        for (;;) {
            char byte = kQuit;
            const ssize_t got = ::read(read, &byte, 1);
            if (got < 0 && errno == EINTR) continue;
            // End of file, a read failure or a zero byte stops the thread. SIGINT and SIGTERM are
            // nonzero, so their bytes never look like kQuit.
            if (got <= 0 || byte == kQuit) return;
            onInterrupt();
        }
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // The handler is for the first request; a second one ends the process.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &state_->previous[i]);
}

TInterruptWatch::~TInterruptWatch() {
    // The handlers are restored and the pipe is unpublished before the quit byte goes out, so no
    // handler writes into a pipe that is about to close.
    for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &state_->previous[i], nullptr);
    gSignalPipe.store(-1);
    [[maybe_unused]] const auto written = ::write(state_->pipe[1], &kQuit, 1);
    // The thread is joined before the pipe is closed, so its read never sees a closed descriptor.
    state_->thread.join();
    for (const int end : state_->pipe) ::close(end);
}

}  // namespace quarnel
