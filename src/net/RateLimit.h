// One download rate for many transfers together: each piece of body takes
// from an allowance that refills with time; a transfer that finds it spent
// pauses until the refill.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace quarnel {

class TRateLimit {
public:
    using Clock = std::chrono::steady_clock;

    // Bytes per second; 0 for no limit.
    explicit TRateLimit(int64_t rate);

    bool Limits() const { return rate_ > 0; }
    // A piece of bytes goes now when the allowance is not spent; it may
    // take the allowance below zero, which the refills make up for.
    bool Take(size_t bytes);
    // Adds what the time since the last refill allows, up to a short burst.
    // True when there is allowance to spend.
    bool Refill(Clock::time_point now);
    // How long until a refill leaves allowance to spend.
    Clock::duration UntilAllowance() const;

private:
    int64_t rate_;
    // In bytes; below zero after a piece that took more.
    double allowance_ = 0;
    Clock::time_point refilled_ = Clock::now();
};

}  // namespace quarnel
