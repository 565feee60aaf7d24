/*
 * Runs curl's global set-up once across threads and gives every caller the stored result.
 */
#include "platform/CurlGlobal.h"

#include <mutex>

namespace quarnel {

CURLcode CurlGlobalInit() {
    static std::once_flag once;
    static CURLcode result = CURLE_FAILED_INIT;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return result;
}

}  // namespace quarnel
