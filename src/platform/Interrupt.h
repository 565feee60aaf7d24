// The user's request to stop a console program: Ctrl-C, and a termination
// asked of it by the system (SIGTERM; on Windows the console's close and
// break events), handed to a function of the program's on a thread of the
// seam's own, where it may do what any thread may.
#pragma once

#include <functional>
#include <memory>

namespace quarnel {

class TInterruptWatch {
public:
    // From now on the first such request calls onInterrupt and no longer
    // ends the process; a second one ends it as the system would.
    explicit TInterruptWatch(std::function<void()> onInterrupt);
    // Restores what the requests did before.
    ~TInterruptWatch();
    TInterruptWatch(const TInterruptWatch&) = delete;
    TInterruptWatch& operator=(const TInterruptWatch&) = delete;

private:
    struct TState;
    std::unique_ptr<TState> state_;
};

}  // namespace quarnel
