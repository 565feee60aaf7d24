#include "platform/ListenSocket.h"

#include <winsock2.h>

namespace quarnel {

// SO_REUSEADDR on Windows would let another socket take the port over;
// SO_EXCLUSIVEADDRUSE refuses any other socket on it.
void BindExclusively(std::uintptr_t socket) {
    const BOOL yes = TRUE;
    setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
}

// Windows keeps the length that the first listen gave: a second one is
// accepted and changes nothing.
void ListenDeeply(std::uintptr_t socket) {
    ::listen(static_cast<SOCKET>(socket), SOMAXCONN);
}

}  // namespace quarnel
