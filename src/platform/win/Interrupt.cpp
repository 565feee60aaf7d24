#include "platform/Interrupt.h"

#include <windows.h>

#include <atomic>
#include <mutex>

#include "platform/Exceptions.h"

namespace quarnel {

namespace {

// The system calls the handler on a thread of its own, where the program's
// function may run as on any other.
std::mutex gMutex;
std::function<void()>* gOnInterrupt = nullptr;
bool gInterrupted = false;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    const std::lock_guard lock(gMutex);
    // A second request ends the process as the system would.
    if (!gOnInterrupt || gInterrupted) return FALSE;
    gInterrupted = true;
    (*gOnInterrupt)();
    return TRUE;
}

}  // namespace

struct TInterruptWatch::TState {
    std::function<void()> onInterrupt;
};

TInterruptWatch::TInterruptWatch(std::function<void()> onInterrupt)
    : state_(std::make_unique<TState>(TState{std::move(onInterrupt)})) {
    {
        const std::lock_guard lock(gMutex);
        gOnInterrupt = &state_->onInterrupt;
        gInterrupted = false;
    }
    if (!SetConsoleCtrlHandler(OnConsoleEvent, TRUE))
        throw EInOutError("Cannot watch for interrupts. " + SysErrorMessage(static_cast<int>(GetLastError())));
}

TInterruptWatch::~TInterruptWatch() {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    const std::lock_guard lock(gMutex);
    gOnInterrupt = nullptr;
}

}  // namespace quarnel
