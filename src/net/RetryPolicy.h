// When a failed try of a transfer is tried again, and after how long.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace quarnel {

// Connection failures, resets, timeouts and stalls, a body cut short, and
// 5xx and 429 answers are tried again. Other answers (404 and the rest) are
// the transfer's result at once.
struct TRetryPolicy {
    // Tries after the first.
    int retries = 3;
    // Before the first retry; each later one waits twice as long as the one before.
    std::chrono::milliseconds firstDelay = std::chrono::seconds(1);
    // A server's Retry-After is followed up to this long.
    std::chrono::milliseconds maxRetryAfter = std::chrono::seconds(30);
    // No wait before a retry is longer, whatever the doubling made of firstDelay.
    std::chrono::milliseconds maxDelay = std::chrono::minutes(5);
};

// A failure of the way rather than of the request, by curl's code (a
// CURLcode): another try may well succeed.
bool TransientFailure(int curlCode);
// An answer that asks to be asked again.
bool TransientStatus(long status);
// Retry-After in seconds; -1 when it is absent or not a number of seconds.
int64_t ParseRetryAfter(std::string_view value);
// The wait before the try after failures failed ones (1 for the first
// retry); retryAfter, in seconds, is the server's wish when 0 or more.
std::chrono::milliseconds RetryDelay(const TRetryPolicy& policy, int failures, int64_t retryAfter);

}  // namespace quarnel
