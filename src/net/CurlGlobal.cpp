/*
 * Holds curl's one-time global set-up and the options applied to every request's easy handle.
 */
#include "net/CurlGlobal.h"

#include <mutex>

namespace quarnel {

CURLcode CurlGlobalInit() {
    static std::once_flag once;
    static CURLcode result = CURLE_FAILED_INIT;
    // Concurrent first callers wait for the single curl_global_init. Later calls get the stored
    // code, even a failure, without trying again.
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return result;
}

CURLcode SetRequestOptions(CURL* easy, const std::string& url, const std::string& userAgent,
                           const THttpTimeouts& timeouts, char* errorBuffer) {
    constexpr long kMaxRedirections = 20;
    // Set unconditionally and first, so the buffer is registered even when a later option fails.
    CURLcode rc = curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    auto set = [&](CURLoption option, auto value) {
        // After the first failing option the rest are skipped, and rc keeps that first failure's
        // code.
        if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_USERAGENT, userAgent.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirections);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    set(CURLOPT_LOW_SPEED_LIMIT, timeouts.lowSpeedLimit);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts.lowSpeedTime.count()));
    // No thread may get the SIGALRM of curl's name-lookup timeout.
    set(CURLOPT_NOSIGNAL, 1L);
    return rc;
}

}  // namespace quarnel
