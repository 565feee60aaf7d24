// curl's process-wide set-up, shared by every unit that makes requests.
#pragma once

#include <curl/curl.h>

namespace quarnel {

// Sets curl up once; its result every time after. curl's global state lives
// as long as the process: no cleanup, since another thread may still be
// using it when a caller is done.
CURLcode CurlGlobalInit();

}  // namespace quarnel
