/*
 * Transfers share one byte allowance: Take spends it piece by piece, Refill adds the rate times
 * the seconds elapsed, and UntilAllowance tells how long until it is positive. A rate of 0 or less
 * lets every piece through.
 */
#include "net/RateLimit.h"

#include <algorithm>

namespace quarnel {

TRateLimit::TRateLimit(int64_t rate) : rate_(rate) {}

bool TRateLimit::Take(size_t bytes) {
    if (rate_ <= 0) return true;
    if (allowance_ <= 0) return false;
    allowance_ -= static_cast<double>(bytes);
    return true;
}

bool TRateLimit::Refill(Clock::time_point now) {
    if (rate_ <= 0) return true;
    const double seconds = std::chrono::duration<double>(now - refilled_).count();
    refilled_ = now;
    // A short burst at most, so that the rate holds over any second.
    const double burst = std::max(16384.0, static_cast<double>(rate_) / 20);
    // At 100000 bytes a second the cap is 16384, so after 0.1 s an allowance of -5000 becomes
    // 5000.
    allowance_ = std::min(burst, allowance_ + seconds * static_cast<double>(rate_));
    return allowance_ > 0;
}

TRateLimit::Clock::duration TRateLimit::UntilAllowance() const {
    if (rate_ <= 0 || allowance_ > 0) return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>((1 - allowance_) / static_cast<double>(rate_)));
}

}  // namespace quarnel
