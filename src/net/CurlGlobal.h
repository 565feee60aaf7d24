// curl's process-wide set-up, shared by every unit that makes requests.
#pragma once

#include <curl/curl.h>

#include <string>

#include "net/HttpClient.h"

namespace quarnel {

// Sets curl up once; its result every time after. curl's global state lives
// as long as the process: no cleanup, since another thread may still be
// using it when a caller is done.
CURLcode CurlGlobalInit();

// The options every request of ours has: the URL, the user agent, http and
// https only (redirections too, at most 20), the timeouts, no signals, curl's
// error text into errorBuffer (CURL_ERROR_SIZE bytes). The first failure's
// code, or CURLE_OK.
CURLcode SetRequestOptions(CURL* easy, const std::string& url, const std::string& userAgent,
                           const THttpTimeouts& timeouts, char* errorBuffer);

}  // namespace quarnel
