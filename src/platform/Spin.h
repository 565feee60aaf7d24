// Busy-waiting for a short while before a blocking wait: a thread that is
// put to sleep takes tens of microseconds to wake, while the other side of
// a hand-over usually answers within a few.
#pragma once

#include <chrono>

namespace quarnel {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

inline constexpr std::chrono::microseconds kSpinBudget{50};

// Returns true as soon as ready() holds, false once the budget is spent.
template <typename Ready>
bool SpinFor(Ready ready, std::chrono::microseconds budget = kSpinBudget) {
    if (ready()) return true;
    const auto deadline = std::chrono::steady_clock::now() + budget;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) return true;
            CpuRelax();
        }
        if (std::chrono::steady_clock::now() >= deadline) return ready();
    }
}

// Spins only while spinning pays, for one thread's waits of one kind. When
// the other side answers slowly, a spin burns a core that other threads may
// need, so once a spin runs out the waits block at once, until one of them
// ends within the budget and shows that the answers come quickly again.
class TAdaptiveSpin {
public:
    // SpinFor(ready) while spinning pays, otherwise one look; true when ready() holds.
    template <typename Ready>
    bool Spin(Ready ready) {
        if (!spinning_) return ready();
        spinning_ = SpinFor(ready);
        return spinning_;
    }

    // Runs the blocking wait that follows a Spin and times it.
    template <typename Wait>
    void Block(Wait wait) {
        const auto start = std::chrono::steady_clock::now();
        wait();
        if (std::chrono::steady_clock::now() - start < kSpinBudget) spinning_ = true;
    }

private:
    bool spinning_ = true;
};

}  // namespace quarnel
