// Connected TCP sockets that a server reads and writes itself, by the
// system's socket handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quarnel {

// Waits up to milliseconds for bytes to read on socket (its end and its
// failure count too): 1 when they are there, 0 when the time ran out, -1
// when the wait failed.
int WaitToReceive(std::uintptr_t socket, int milliseconds);
// The same for room to send.
int WaitToSend(std::uintptr_t socket, int milliseconds);
// One receive of up to count bytes: 0 once the peer has ended, -1 on failure.
int64_t ReceiveSome(std::uintptr_t socket, void* buffer, size_t count);
// One send of up to count bytes, -1 on failure; a peer that has gone raises
// no signal.
int64_t SendSome(std::uintptr_t socket, const void* data, size_t count);
// The numeric address and the port of the peer's end, or of the socket's
// own; false when the system cannot tell.
bool PeerAddress(std::uintptr_t socket, std::string& address, int& port);
bool OwnAddress(std::uintptr_t socket, std::string& address, int& port);
// Ends both directions and closes the socket.
void CloseSocket(std::uintptr_t socket);

}  // namespace quarnel
