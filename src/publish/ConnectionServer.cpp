#include "publish/ConnectionServer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/ListenSocket.h"
#include "platform/StreamSocket.h"

namespace quarnel {

namespace {

using Clock = std::chrono::steady_clock;

// How often a connection waiting for its next request looks whether the
// server stops or a newcomer needs its worker; one that has waited so long
// is idle rather than between two requests of a busy client.
constexpr std::chrono::milliseconds kIdleLook(50);

int Milliseconds(time_t seconds, time_t microseconds) {
    return static_cast<int>(seconds * 1000 + microseconds / 1000);
}

// A connection's bytes, read ahead into a buffer that lasts as long as the
// connection: what a client sends behind a request is its next request.
class TConnectionStream final : public httplib::Stream {
public:
    TConnectionStream(socket_t socket, int readMs, int writeMs) : socket_(socket), readMs_(readMs), writeMs_(writeMs) {}

    bool Buffered() const { return at_ < end_; }

    bool is_readable() const override { return Buffered() || WaitToReceive(Handle(), readMs_) > 0; }
    bool is_writable() const override { return WaitToSend(Handle(), writeMs_) > 0; }

    ssize_t read(char* data, size_t count) override {
        if (!Buffered()) {
            if (WaitToReceive(Handle(), readMs_) <= 0) return -1;
            const int64_t got = ReceiveSome(Handle(), buffer_.data(), buffer_.size());
            if (got <= 0) return static_cast<ssize_t>(got);
            at_ = 0;
            end_ = static_cast<size_t>(got);
        }
        const size_t taken = std::min(count, end_ - at_);
        std::memcpy(data, buffer_.data() + at_, taken);
        at_ += taken;
        return static_cast<ssize_t>(taken);
    }

    ssize_t write(const char* data, size_t count) override {
        if (!is_writable()) return -1;
        return static_cast<ssize_t>(SendSome(Handle(), data, count));
    }

    void get_remote_ip_and_port(std::string& address, int& port) const override {
        PeerAddress(Handle(), address, port);
    }
    void get_local_ip_and_port(std::string& address, int& port) const override {
        OwnAddress(Handle(), address, port);
    }
    socket_t socket() const override { return socket_; }

private:
    std::uintptr_t Handle() const { return static_cast<std::uintptr_t>(socket_); }

    socket_t socket_;
    int readMs_;
    int writeMs_;
    std::array<char, 16 * 1024> buffer_{};
    size_t at_ = 0;
    size_t end_ = 0;
};

// Set on a worker's thread by the connection it serves when that connection
// gives way, so that the worker counts it as gone as it takes the next.
thread_local bool tGivingWay = false;

}  // namespace

// The workers that serve the connections, one connection each for its whole
// life, and the count of connections waiting for one.
class TConnectionWorkers final : public httplib::TaskQueue {
public:
    using TIdleSince = std::multiset<Clock::time_point>::iterator;

    explicit TConnectionWorkers(size_t workers) {
        threads_.reserve(workers);
        for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
    }
    ~TConnectionWorkers() override { shutdown(); }

    void enqueue(std::function<void()> connection) override {
        {
            const std::lock_guard lock(mutex_);
            queue_.push_back(std::move(connection));
        }
        wake_.notify_one();
    }

    // Serves the connections queued already, then ends every worker.
    void shutdown() override {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_)
            if (thread.joinable()) thread.join();
    }

    // A connection waiting for its next request says so for as long as it
    // waits, so that an idle one gives way before a busy one.
    TIdleSince Idle() {
        const std::lock_guard lock(mutex_);
        return idle_.insert(Clock::now());
    }
    void Busy(TIdleSince idle) {
        const std::lock_guard lock(mutex_);
        idle_.erase(idle);
    }

    // Whether the calling connection is to close now so that a connection
    // waiting for a worker gets it: one that has been idle for a look, or
    // while none has, the one about to answer, which says so in its answer.
    bool GiveWayWhileIdle() {
        const std::lock_guard lock(mutex_);
        return Short() && Leave();
    }
    bool GiveWayAfterAnswer() {
        const std::lock_guard lock(mutex_);
        return Short() && (idle_.empty() || *idle_.begin() > Clock::now() - kIdleLook) && Leave();
    }

private:
    void Work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++free_;
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            --free_;
            if (queue_.empty()) return;
            const std::function<void()> connection = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            tGivingWay = false;
            connection();
            lock.lock();
            if (tGivingWay) --leaving_;
        }
    }

    // Connections waiting for a worker that no free worker takes and no
    // closing connection makes room for.
    bool Short() const { return queue_.size() > free_ + leaving_; }

    bool Leave() {
        ++leaving_;
        tGivingWay = true;
        return true;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::multiset<Clock::time_point> idle_;
    size_t free_ = 0;
    size_t leaving_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

TConnectionServer::TConnectionServer(size_t workers) {
    // The library takes the workers over and deletes them.
    new_task_queue = [this, workers] {
        auto made = std::make_unique<TConnectionWorkers>(workers);
        workers_ = made.get();
        return made.release();
    };
}

int TConnectionServer::BindLoopback(int port) {
    const int bound = port == 0 ? bind_to_any_port("127.0.0.1") : (bind_to_port("127.0.0.1", port) ? port : -1);
    // The library listens with a short queue of its own.
    if (bound > 0) ListenDeeply(static_cast<std::uintptr_t>(svr_sock_.load()));
    return bound;
}

bool TConnectionServer::process_and_close_socket(socket_t socket) {
    TConnectionStream stream(socket, Milliseconds(read_timeout_sec_, read_timeout_usec_),
                             Milliseconds(write_timeout_sec_, write_timeout_usec_));
    bool answered = true;
    for (size_t count = 1; svr_sock_ != INVALID_SOCKET; ++count) {
        if (!stream.Buffered() && !WaitForRequest(socket)) break;
        const bool last = count >= keep_alive_max_count_ || workers_->GiveWayAfterAnswer();
        bool ended = false;
        answered = process_request(stream, last, ended, nullptr);
        if (!answered || ended || last) break;
    }
    CloseSocket(static_cast<std::uintptr_t>(socket));
    return answered;
}

bool TConnectionServer::WaitForRequest(socket_t socket) {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
    struct TWaiting {
        TConnectionWorkers& workers;
        const TConnectionWorkers::TIdleSince idle = workers.Idle();
        ~TWaiting() { workers.Busy(idle); }
    } const waiting{*workers_};
    while (svr_sock_ != INVALID_SOCKET) {
        const int ready = WaitToReceive(static_cast<std::uintptr_t>(socket), static_cast<int>(kIdleLook.count()));
        if (ready != 0) return ready > 0;
        if (workers_->GiveWayWhileIdle() || Clock::now() >= end) return false;
    }
    return false;
}

}  // namespace quarnel
