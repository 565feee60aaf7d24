// Requests to loopback test servers go straight to them.
#pragma once

namespace quarnel::test {

// Adds 127.0.0.1 to no_proxy and NO_PROXY, once per process, so that a proxy
// configured on the developer's machine does not carry loopback requests.
void BypassProxyForLoopback();

}  // namespace quarnel::test
