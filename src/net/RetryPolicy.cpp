/*
 * Sorts curl codes and HTTP statuses into those worth another try, reads Retry-After as whole
 * seconds, and works out the wait before a retry.
 */
#include "net/RetryPolicy.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>

namespace quarnel {

bool TransientFailure(int curlCode) {
    switch (static_cast<CURLcode>(curlCode)) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return true;
        default:
            return false;
    }
}

bool TransientStatus(long status) { return status == 429 || status >= 500; }

int64_t ParseRetryAfter(std::string_view value) {
    int64_t seconds = -1;
    if (value.empty() || std::from_chars(value.data(), value.data() + value.size(), seconds).ec != std::errc() ||
        seconds < 0)
        return -1;
    return seconds;
}

std::chrono::milliseconds RetryDelay(const TRetryPolicy& policy, int failures, int64_t retryAfter) {
    // The shift is held to 0 through 20: with a 1 s firstDelay, failure 3 waits 4 s, and failures
    // of 0 or less wait firstDelay.
    auto delay = policy.firstDelay * (int64_t{1} << std::clamp(failures - 1, 0, 20));
    // A longer Retry-After wins, held to maxRetryAfter: failure 1 with Retry-After 10 waits 10 s.
    if (retryAfter >= 0)
        delay = std::max(delay, std::min<std::chrono::milliseconds>(std::chrono::seconds(retryAfter),
                                                                    policy.maxRetryAfter));
    return std::min(delay, policy.maxDelay);
}

}  // namespace quarnel
