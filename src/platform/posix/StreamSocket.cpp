/*
 * Thin POSIX wrappers for stream sockets held as integer handles: waiting with poll, receiving and
 * sending with retries on EINTR, reading either end's numeric address, and closing. Each call
 * casts the handle back to an int descriptor.
 */
#include "platform/StreamSocket.h"

#include <cerrno>
#include <cstdlib>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quarnel {

namespace {

int Wait(std::uintptr_t socket, short events, int milliseconds) {
    pollfd entry{static_cast<int>(socket), events, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    // Folds poll's count into -1 on error, 0 when the timeout passed with nothing ready, or 1 when
    // the socket is ready.
    return ready < 0 ? -1 : ready > 0 ? 1 : 0;
}

using TNameCall = int (*)(int, sockaddr*, socklen_t*);

// Fills address and port only when both the name call and getnameinfo succeed; the numeric flags
// avoid name lookups, so atoi can parse the port text.
bool Address(std::uintptr_t socket, TNameCall call, std::string& address, int& port) {
    sockaddr_storage name{};
    socklen_t length = sizeof name;
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (call(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&name), &length) != 0 ||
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
    ssize_t n;
    do {
        n = ::recv(static_cast<int>(socket), buffer, count, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

int64_t SendSome(std::uintptr_t socket, const void* data, size_t count) {
    ssize_t n;
    do {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE rather than raise SIGPIPE.
        n = ::send(static_cast<int>(socket), data, count, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}

bool PeerAddress(std::uintptr_t socket, std::string& address, int& port) {
    return Address(socket, ::getpeername, address, port);
}

bool OwnAddress(std::uintptr_t socket, std::string& address, int& port) {
    return Address(socket, ::getsockname, address, port);
}

void CloseSocket(std::uintptr_t socket) {
    ::shutdown(static_cast<int>(socket), SHUT_RDWR);
    ::close(static_cast<int>(socket));
}

}  // namespace quarnel
