/*
 * Thin wrappers over a Winsock stream socket held as an integer handle. They wait for the socket
 * to become readable or writable, move bytes, and read its local or remote address as numeric
 * text. Each call turns SOCKET_ERROR into -1 and otherwise passes the system's result through, so
 * the caller loops on partial transfers and decides what a timeout means.
 */
#include "platform/StreamSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace quarnel {

namespace {

int Wait(std::uintptr_t socket, SHORT events, int milliseconds) {
    WSAPOLLFD entry{static_cast<SOCKET>(socket), events, 0};
    const int ready = ::WSAPoll(&entry, 1, milliseconds);
    // -1 on error, 1 when the socket is ready, 0 when the wait ran out; a timeout of 500 with
    // nothing arriving yields 0.
    return ready == SOCKET_ERROR ? -1 : ready > 0 ? 1 : 0;
}

// One call moves at most what an int counts.
int Piece(size_t count) {
    // A request of 3 GiB moves at most INT_MAX bytes, and the caller sends or reads the rest in
    // later calls.
    return static_cast<int>(std::min<size_t>(count, INT_MAX));
}

using TNameCall = int(WSAAPI*)(SOCKET, sockaddr*, int*);

bool Address(std::uintptr_t socket, TNameCall call, std::string& address, int& port) {
    sockaddr_storage name{};
    int length = sizeof name;
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    // sockaddr_storage fits IPv4 and IPv6 alike, and the numeric flags turn the address into text
    // without any name lookup.
    if (call(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&name), &length) != 0 ||
        ::getnameinfo(reinterpret_cast<sockaddr*>(&name), length, host, sizeof host, service, sizeof service,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return false;
    address = host;
    port = std::atoi(service);
    return true;
}

}  // namespace

int WaitToReceive(std::uintptr_t socket, int milliseconds) {
    return Wait(socket, POLLIN, milliseconds);
}

int WaitToSend(std::uintptr_t socket, int milliseconds) {
    return Wait(socket, POLLOUT, milliseconds);
}

int64_t ReceiveSome(std::uintptr_t socket, void* buffer, size_t count) {
    const int n = ::recv(static_cast<SOCKET>(socket), static_cast<char*>(buffer), Piece(count), 0);
    // Following recv, 0 means the peer closed its side.
    return n == SOCKET_ERROR ? -1 : n;
}

int64_t SendSome(std::uintptr_t socket, const void* data, size_t count) {
    const int n = ::send(static_cast<SOCKET>(socket), static_cast<const char*>(data), Piece(count), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

bool PeerAddress(std::uintptr_t socket, std::string& address, int& port) {
    return Address(socket, ::getpeername, address, port);
}

bool OwnAddress(std::uintptr_t socket, std::string& address, int& port) {
    return Address(socket, ::getsockname, address, port);
}

void CloseSocket(std::uintptr_t socket) {
    ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
    ::closesocket(static_cast<SOCKET>(socket));
}

}  // namespace quarnel
