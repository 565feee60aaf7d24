#include "platform/ListenSocket.h"

#include <sys/socket.h>

namespace quarnel {

// SO_REUSEADDR alone: it lets a listener bind over connections in TIME_WAIT
// but not over another listener, which SO_REUSEPORT would allow.
void BindExclusively(std::uintptr_t socket) {
    const int yes = 1;
    setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// A second listen changes the length of the queue.
void ListenDeeply(std::uintptr_t socket) {
    ::listen(static_cast<int>(socket), SOMAXCONN);
}

}  // namespace quarnel
