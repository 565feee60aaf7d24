// Busy-waiting for a short while before a blocking wait: a thread that is
// put to sleep takes tens of microseconds to wake, while the other side of
// a hand-over usually answers within a few.
#pragma once

#include <algorithm>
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
bool SpinFor(Ready ready, std::chrono::nanoseconds budget = kSpinBudget) {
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
// Answers come in runs (a status, then its gauges), and the spin after the
// last of a run catches nothing: so a spin lasts only a few times as long
// as the last answer that spinning caught.
class TAdaptiveSpin {
public:
    // SpinFor(ready) while spinning pays, otherwise one look; true when ready() holds.
    template <typename Ready>
    bool Spin(Ready ready) {
        if (ready()) {
            Caught(std::chrono::nanoseconds::zero());
            return true;
        }
        if (!spinning_) return false;
        const auto start = std::chrono::steady_clock::now();
        spinning_ = SpinFor(ready, budget_);
        if (spinning_) Caught(std::chrono::steady_clock::now() - start);
        return spinning_;
    }

    // Runs the blocking wait that follows a Spin and times it.
    template <typename Wait>
    void Block(Wait wait) {
        const auto start = std::chrono::steady_clock::now();
        wait();
        if (std::chrono::steady_clock::now() - start < kSpinBudget) {
            spinning_ = true;
            budget_ = kSpinBudget;
        }
    }

    // How long the next spin may last.
    std::chrono::nanoseconds Budget() const { return budget_; }

    static constexpr std::chrono::nanoseconds kShortest{std::chrono::microseconds{5}};

private:
    void Caught(std::chrono::nanoseconds answer) {
        budget_ = std::clamp<std::chrono::nanoseconds>(4 * answer, kShortest, kSpinBudget);
    }

    bool spinning_ = true;
    std::chrono::nanoseconds budget_ = kSpinBudget;
};

}  // namespace quarnel
