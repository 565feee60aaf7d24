// A loopback HTTP server for tests. It listens on 127.0.0.1 on a port the
// system assigns, answers from a background thread and stops when destroyed.
// Besides serving a folder it offers the misbehaviours a download must
// survive: error pages, empty bodies, redirections, bodies cut off mid-way,
// and servers that stall or never answer.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quarnel {

// A file served as a static web server serves one, with an entity tag and
// byte ranges, whose requests can be made to misbehave one by one.
class ServedFile {
public:
    // What one request gets instead of the plain answer.
    struct Fault {
        // An answer with this status (and Retry-After when not empty) instead of the file.
        int status = 0;
        std::string retryAfter;
        // The body breaks off after this many bytes (0: before any).
        std::optional<size_t> cutAfter;
        // Once this request is answered, the file has this content and a new tag.
        std::optional<std::string> replaceWith;
        // The body holds still after cutAfter bytes, the connection open,
        // until EndStalls; then it breaks off.
        bool stall = false;

        static Fault Status(int status, std::string retryAfter = {}) { return {status, std::move(retryAfter), {}, {}}; }
        static Fault Cut(size_t after, std::optional<std::string> replaceWith = {}) {
            return {0, {}, after, std::move(replaceWith)};
        }
        static Fault Stall(size_t after, std::optional<std::string> replaceWith = {}) {
            return {0, {}, after, std::move(replaceWith), true};
        }
    };
    struct Request {
        // The Range header, empty without one.
        std::string range;
        int remotePort = 0;
        std::chrono::steady_clock::time_point time;
    };

    explicit ServedFile(std::string content) : content_(std::move(content)) {}
    // Ranges off: every answer is the whole file. Or ranges on but If-Range
    // not heeded, as some servers do.
    bool ranges = true;
    bool heedIfRange = true;

    void Push(Fault fault);
    // Lets the stalled bodies break off, those of later requests at once; a
    // test that stalls a body calls it before its server stops.
    void EndStalls();
    std::vector<Request> Requests() const;
    void Answer(const httplib::Request& request, httplib::Response& response);

private:
    mutable std::mutex mutex_;
    std::string content_;
    int version_ = 1;
    std::deque<Fault> faults_;
    std::vector<Request> requests_;
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

class TestHttpServer {
public:
    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by path, which starts with "/".
    std::string Url(std::string_view path) const;

    // The files below folder, at mountPoint.
    void ServeFolder(const std::string& folder, const std::string& mountPoint = "/");

    // A handler of one's own for GET requests whose path matches pattern (a
    // regular expression). Handlers are registered before the requests that
    // reach them are made.
    void Get(const std::string& pattern, httplib::Server::Handler handler);

    // A fixed answer: status, body and its content type.
    void Respond(const std::string& pattern, int status, std::string body, std::string contentType = "text/html");
    void Redirect(const std::string& pattern, std::string location, int status = 302);
    // Declares declaredLength bytes of body, sends only sent, then closes the connection.
    void CutOff(const std::string& pattern, std::string sent, size_t declaredLength);
    // Declares declaredLength bytes of body, sends the headers and sent, then
    // keeps the connection open without sending more until the server stops.
    void Stall(const std::string& pattern, std::string sent, size_t declaredLength);
    // Takes the request and sends nothing at all until the server stops.
    void Silent(const std::string& pattern);
    // file at pattern.
    void Serve(const std::string& pattern, std::shared_ptr<ServedFile> file);

private:
    // Blocks a handler until the destructor lets stalled connections go.
    void WaitForStop();

    httplib::Server server_;
    int port_ = -1;
    std::atomic<bool> listenEnded_ = false;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable stopCondition_;
    bool stopping_ = false;
};

// A loopback port that is bound but not listening, so connecting to it is
// refused, for as long as the object lives.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort() { Close(); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int Port() const { return port_; }

private:
    void Close();

    socket_t socket_;
    int port_ = -1;
};

}  // namespace quarnel
