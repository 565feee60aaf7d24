/*
 * Runs a loopback HTTP server on its own thread, with helpers that register handlers to answer,
 * redirect, cut a body short, stall or stay silent. ServedFile answers one path with content, an
 * ETag and range support, and plays queued faults one per request while recording each request.
 * Stalling handlers block until the server's destructor or EndStalls lets them go. RefusingPort
 * reserves a loopback port that takes no connections.
 */
#include "support/TestHttpServer.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "support/Loopback.h"

namespace quarnel {

TestHttpServer::TestHttpServer() {
    test::BypassProxyForLoopback();
    // Binding to any port lets the system pick a free one, and Url() reports it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ < 0) throw std::runtime_error("test server: cannot bind to 127.0.0.1");
    thread_ = std::thread([this] {
        server_.listen_after_bind();
        listenEnded_ = true;
    });
    // stop() only reaches a server that has entered its accept loop.
    while (!server_.is_running() && !listenEnded_) std::this_thread::yield();
}

TestHttpServer::~TestHttpServer() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock before notifying, so a handler checking the predicate cannot miss the
        // wake-up.
        stopping_ = true;
    }
    stopCondition_.notify_all();
    // Handlers parked in WaitForStop are let go first, then the server is stopped and its thread
    // joined.
    server_.stop();
    thread_.join();
}

std::string TestHttpServer::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void TestHttpServer::ServeFolder(const std::string& folder, const std::string& mountPoint) {
    if (!server_.set_mount_point(mountPoint, folder))
        throw std::runtime_error("test server: cannot serve folder " + folder);
}

void TestHttpServer::Get(const std::string& pattern, httplib::Server::Handler handler) {
    server_.Get(pattern, std::move(handler));
}

void TestHttpServer::Respond(const std::string& pattern, int status, std::string body, std::string contentType) {
    Get(pattern, [status, body = std::move(body), contentType = std::move(contentType)](const httplib::Request&,
                                                                                        httplib::Response& res) {
        res.status = status;
        res.set_content(body, contentType.c_str());
    });
}

void TestHttpServer::Redirect(const std::string& pattern, std::string location, int status) {
    Get(pattern, [location = std::move(location), status](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(location, status);
    });
}

void TestHttpServer::CutOff(const std::string& pattern, std::string sent, size_t declaredLength) {
    Get(pattern, [sent = std::move(sent), declaredLength](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(declaredLength, "application/octet-stream",
                                 [sent](size_t, size_t, httplib::DataSink& sink) {
                                     sink.write(sent.data(), sent.size());
                                     return false;  // the server drops the connection
                                 });
    });
}

void TestHttpServer::Stall(const std::string& pattern, std::string sent, size_t declaredLength) {
    Get(pattern, [this, sent = std::move(sent), declaredLength](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(declaredLength, "application/octet-stream",
                                 [this, sent](size_t, size_t, httplib::DataSink& sink) {
                                     sink.write(sent.data(), sent.size());
                                     // After sending part of the body, the handler holds the
                                     // connection open until the server is destroyed.
                                     WaitForStop();
                                     return false;
                                 });
    });
}

void TestHttpServer::Silent(const std::string& pattern) {
    // No response is set. The handler only returns once the server is being destroyed.
    Get(pattern, [this](const httplib::Request&, httplib::Response&) { WaitForStop(); });
}

void TestHttpServer::WaitForStop() {
    std::unique_lock lock(mutex_);
    stopCondition_.wait(lock, [this] { return stopping_; });
}

void TestHttpServer::Serve(const std::string& pattern, std::shared_ptr<ServedFile> file) {
    // The handler keeps a shared_ptr, so the ServedFile lives as long as the route.
    Get(pattern, [file](const httplib::Request& request, httplib::Response& response) { file->Answer(request, response); });
}

void ServedFile::Push(Fault fault) {
    const std::lock_guard lock(mutex_);
    // Faults are queued first in, first out, one used per request.
    faults_.push_back(std::move(fault));
}

std::vector<ServedFile::Request> ServedFile::Requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

void ServedFile::EndStalls() {
    {
        const std::lock_guard lock(gate_->mutex);
        // The gate stays open, so any later stall passes through at once.
        gate_->open = true;
    }
    gate_->opened.notify_all();
}

void ServedFile::Answer(const httplib::Request& request, httplib::Response& response) {
    const std::lock_guard lock(mutex_);
    // Every request is logged before any fault applies, with its Range header, client port and
    // arrival time.
    requests_.push_back({request.get_header_value("Range"), request.remote_port, std::chrono::steady_clock::now()});
    Fault fault;
    // With no fault queued, fault keeps its defaults, a status of 0 with no cut, stall or
    // replacement, and the request is answered normally.
    if (!faults_.empty()) {
        fault = std::move(faults_.front());
        faults_.pop_front();
    }
    // version_ 0 gives "v0". After a replacement it becomes "v1", so an If-Range naming the old
    // tag no longer matches.
    const std::string etag = "\"v" + std::to_string(version_) + "\"";
    // The server library cuts the ranges it was asked for out of any body;
    // a server that answers with the whole file must not be asked for any.
    const bool whole = fault.status != 0 || !ranges ||
                       (heedIfRange && request.has_header("If-Range") && request.get_header_value("If-Range") != etag);
    // Clearing the parsed ranges makes the library send the whole body with no range cut from it.
    if (whole) const_cast<httplib::Request&>(request).ranges.clear();
    if (fault.status != 0) {
        response.status = fault.status;
        if (!fault.retryAfter.empty()) response.set_header("Retry-After", fault.retryAfter);
        // A fault status answers with a short plain body instead of the content.
        response.set_content("busy", "text/plain");
    } else {
        response.set_header("ETag", etag);
        // Accept-Ranges tells the client whether it may ask for byte ranges on a later request.
        response.set_header("Accept-Ranges", ranges ? "bytes" : "none");
        response.set_content_provider(
            content_.size(), "application/octet-stream",
            [content = content_, cut = fault.cutAfter, stall = fault.stall, gate = gate_](
                size_t offset, size_t length, httplib::DataSink& sink) {
                // A cut sends at most cut bytes of the asked length and then returns false,
                // dropping the connection.
                const size_t sent = cut ? std::min(length, *cut) : length;
                sink.write(content.data() + offset, sent);
                if (stall) {
                    std::unique_lock lock(gate->mutex);
                    // A stall blocks after its bytes until EndStalls opens the gate.
                    gate->opened.wait(lock, [&] { return gate->open; });
                }
                return !cut;  // a cut drops the connection
            });
    }
    if (fault.replaceWith) {
        // The new content and tag apply from the next request on, while this one still sends the
        // old bytes.
        content_ = std::move(*fault.replaceWith);
        ++version_;
    }
}

// The server library's header brings each system's socket calls.
RefusingPort::RefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // A zero port in the zeroed address lets bind pick a free one, which getsockname then reads
    // back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket_ == INVALID_SOCKET || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        Close();
        throw std::runtime_error("test port: cannot bind to 127.0.0.1");
    }
    // The socket is bound but never listens, so connections to this port are refused.
    port_ = ntohs(address.sin_port);
}

void RefusingPort::Close() {
    if (socket_ != INVALID_SOCKET) httplib::detail::close_socket(socket_);
    // Reset to INVALID_SOCKET so a second Close does nothing.
    socket_ = INVALID_SOCKET;
}

}  // namespace quarnel
