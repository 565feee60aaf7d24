// The HTTP server's handling of its connections: every request a connection
// sends is answered in turn, pipelined ones included, and a connection that
// comes while kept-alive ones hold every worker is let in by closing an idle
// one, or the next to finish an answer when none is idle.
#pragma once

#include <httplib.h>

#include <cstddef>

namespace quarnel {

class TConnectionWorkers;

class TConnectionServer : public httplib::Server {
public:
    // workers: how many connections are served at once.
    explicit TConnectionServer(size_t workers);

    // Binds 127.0.0.1:port, any free port for 0, and listens; the port
    // bound, or -1 when it cannot.
    int BindLoopback(int port);

private:
    bool process_and_close_socket(socket_t socket) override;
    // Waits for the connection's next request while its keep-alive lasts;
    // false when it ran out, the server stops or the connection gives way.
    bool WaitForRequest(socket_t socket);

    // The library makes the workers when it starts serving and deletes them
    // once every connection has ended.
    TConnectionWorkers* workers_ = nullptr;
};

}  // namespace quarnel
