// Sockets that listen for connections.
#pragma once

#include <cstdint>

namespace quarnel {

// Makes socket, not bound yet, bind only an address that no other socket
// listens on, so that a second server on a port in use fails rather than
// share its connections; a server restarted at once still gets the port of
// its closing connections. socket is the system's socket handle.
void BindExclusively(std::uintptr_t socket);
// Lets socket, listening already, hold as many connections not yet accepted
// as the system allows, so that several clients that each open dozens at
// once are not made to wait a second for a retry of theirs.
void ListenDeeply(std::uintptr_t socket);

}  // namespace quarnel
