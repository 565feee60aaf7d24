#include "support/Loopback.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

namespace quarnel::test {

void BypassProxyForLoopback() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const char* name : {"no_proxy", "NO_PROXY"}) {
            const char* current = std::getenv(name);
            const std::string value =
                (current != nullptr && *current != '\0' ? std::string(current) + "," : std::string()) + "127.0.0.1";
#ifdef _WIN32
            const int failed = ::_putenv_s(name, value.c_str());
#else
            const int failed = ::setenv(name, value.c_str(), 1);
#endif
            // A failure escapes call_once, which leaves the flag unset so a later call tries
            // again.
            if (failed != 0) throw std::runtime_error(std::string("cannot set ") + name);
        }
    });
}

}  // namespace quarnel::test
