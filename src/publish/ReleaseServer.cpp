#include "publish/ReleaseServer.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/FileHandle.h"
#include "platform/FileStamp.h"
#include "platform/FileSys.h"
#include "platform/FsPath.h"
#include "platform/ListenSocket.h"
#include "publish/BuildState.h"
#include "publish/Compressor.h"
#include "publish/ConnectionServer.h"
#include "publish/ServedHeaders.h"
#include "release/ReleaseNames.h"
#include "text/Translate.h"

namespace quarnel {

namespace fs = std::filesystem;

namespace {

// A launcher keeps 32 connections open between its requests, each of which
// holds a worker while it waits: four launchers at once get one each, and a
// connection beyond them takes the worker of an idle one.
constexpr size_t kWorkers = 128;
// A launcher asks for hundreds of files over the same connections; each new
// one costs it a round trip.
constexpr size_t kRequestsPerConnection = 10000;

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The file that a request's path names below root (the release folder,
// links resolved), with its links resolved, when it is one to serve; empty
// otherwise. Judged on the resolved file, so that no spelling of the path or
// link inside the folder reaches the build's own files or a file outside.
std::string ServedFile(const std::string& root, const std::string& requestPath) {
    // The system would cut the path at a NUL, and a folder is no file; the
    // build writes neither.
    if (requestPath.find('\0') != std::string::npos || requestPath.ends_with('/')) return {};
    std::error_code error;
    const fs::path file = fs::canonical(FsPath(root + requestPath), error);
    std::string name = PathText(file);
    if (error || !IsBelow(name, root) || file == FsPath(root) / kStateFileName || name.ends_with(kStagedSuffix))
        return {};
    return name;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string HttpDate(std::chrono::sys_seconds time) {
    using namespace std::chrono;
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const sys_days day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(time - day);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[weekday(day).c_encoding()],
                  static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                  static_cast<int>(date.year()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
    return text;
}

// "10/Oct/2000:13:55:36 +0000"
std::string LogDate(std::chrono::sys_seconds time) {
    using namespace std::chrono;
    const sys_days day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(time - day);
    char text[40];
    std::snprintf(text, sizeof text, "%02u/%s/%04d:%02d:%02d:%02d +0000", static_cast<unsigned>(date.day()),
                  kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

std::chrono::sys_time<std::chrono::nanoseconds> FileTime(const TFileStamp& stamp) {
    return std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::nanoseconds(stamp.mtimeNs));
}

// Whether an If-None-Match list names tag.
bool NamesTag(const std::string& list, const std::string& tag) {
    if (list == "*") return true;
    for (size_t start = 0; start < list.size();) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(start, end - start);
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        // A weak comparison: the tag is the same with or without W/.
        if (item == tag || item == "W/" + tag) return true;
        start = end + 1;
    }
    return false;
}

// The one range of a file that a Range field asks for.
struct TRange {
    enum { Whole, Part, Beyond } kind = Whole;
    int64_t first = 0;
    int64_t last = 0;
};

// A byte position: digits alone, any number past the largest taken as the
// largest, which is past the end of every file.
bool ParsePosition(std::string_view text, int64_t& position) {
    if (text.empty()) return false;
    position = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const int digit = c - '0';
        position = position > (INT64_MAX - digit) / 10 ? INT64_MAX : position * 10 + digit;
    }
    return true;
}

// What field asks of a file of size bytes. The whole file for a unit other
// than bytes, a range that does not parse, and several ranges, which would
// take a multipart answer that the whole file serves as well. A range that
// runs past the end is cut there, and a suffix longer than the file is the
// whole of it.
TRange RangeOf(std::string_view field, int64_t size) {
    const size_t equals = field.find('=');
    std::string unit(field.substr(0, equals == std::string_view::npos ? 0 : equals));
    std::transform(unit.begin(), unit.end(), unit.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (unit != "bytes") return {};
    std::string_view set = field.substr(equals + 1);
    set.remove_prefix(std::min(set.size(), set.find_first_not_of(" \t")));
    set.remove_suffix(set.size() - std::min(set.size(), set.find_last_not_of(" \t") + 1));
    const size_t dash = set.find('-');
    if (set.find(',') != std::string_view::npos || dash == std::string_view::npos) return {};
    const std::string_view from = set.substr(0, dash);
    const std::string_view to = set.substr(dash + 1);
    int64_t first = 0;
    int64_t last = INT64_MAX;
    if (from.empty()) {  // the last "to" bytes
        int64_t suffix = 0;
        if (!ParsePosition(to, suffix)) return {};
        if (suffix == 0 || size == 0) return {TRange::Beyond};
        first = size - std::min(suffix, size);
    } else if (!ParsePosition(from, first) || (!to.empty() && (!ParsePosition(to, last) || last < first))) {
        return {};
    }
    if (first >= size) return {TRange::Beyond};
    return {TRange::Part, first, std::min(last, size - 1)};
}

void Answer(const std::string& root, const httplib::Request& request, httplib::Response& response) {
    // The library would cut the answer to the ranges it read on its own,
    // also where If-Range asks for the whole file; the range is read and
    // answered here. The request is the library's own object, not a constant.
    const_cast<httplib::Request&>(request).ranges.clear();
    response.status = 200;

    int64_t size = 0;
    auto file = std::make_shared<FileHandle>();
    const std::string name = ServedFile(root, request.path);
    if (!name.empty()) *file = OpenRegularFile(name, size);
    if (!*file) {
        response.status = 404;
        return;
    }
    const TFileStamp stamp = StampOfHandle(file->Get(), name);
    char tag[48];
    std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(stamp.size),
                  static_cast<unsigned long long>(stamp.mtimeNs));
    const std::string modified = HttpDate(std::chrono::floor<std::chrono::seconds>(FileTime(stamp)));
    response.set_header("ETag", tag);
    response.set_header("Last-Modified", modified);
    response.set_header("Cache-Control",
                        CachePolicy(std::string_view(name).substr(root.size() + (root.ends_with('/') ? 0 : 1))));
    response.set_header("Accept-Ranges", "bytes");

    const bool fresh = request.has_header("If-None-Match")
                           ? NamesTag(request.get_header_value("If-None-Match"), tag)
                           : request.get_header_value("If-Modified-Since") == modified;
    if (fresh) {
        response.status = 304;
        return;
    }

    TRange range = RangeOf(request.get_header_value("Range"), size);
    // A date names the file as it is only when the file had not changed for a
    // second by then: a file replaced within the second it was written in
    // keeps its date.
    const std::string ifRange = request.get_header_value("If-Range");
    const bool settled = std::chrono::system_clock::now() - FileTime(stamp) >= std::chrono::seconds(1);
    if (!ifRange.empty() && ifRange != tag && (ifRange != modified || !settled)) range.kind = TRange::Whole;
    if (range.kind == TRange::Beyond) {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    int64_t first = 0;
    int64_t length = size;
    if (range.kind == TRange::Part) {
        first = range.first;
        length = range.last - range.first + 1;
        response.status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                 std::to_string(range.last) + "/" + std::to_string(size));
    }
    response.set_content_provider(
        static_cast<size_t>(length), ContentType(name), [file, first](size_t offset, size_t count, httplib::DataSink& sink) {
            char piece[64 * 1024];
            const int64_t got = Seek(file->Get(), first + static_cast<int64_t>(offset))
                                    ? ReadSome(file->Get(), piece, std::min(count, sizeof piece))
                                    : -1;
            // A file that shrank or cannot be read ends the connection.
            return got > 0 && sink.write(piece, static_cast<size_t>(got));
        });
}

}  // namespace

class TReleaseServer::Impl {
public:
    TConnectionServer server{kWorkers};
    std::atomic<bool> stopped{false};
    std::atomic<bool> running{false};
    std::atomic<bool> ended{false};
    std::mutex logMutex;
    std::function<void(const std::string&)> log;
};

TReleaseServer::TReleaseServer(const std::string& releaseDir) : impl_(std::make_unique<Impl>()) {
    std::error_code error;
    std::string root = PathText(fs::canonical(FsPath(releaseDir), error));
    if (error) throw Exception(releaseDir + ": " + error.message());
    if (!fs::is_directory(FsPath(root))) throw Exception(releaseDir + ": is not a folder");
    httplib::Server& server = impl_->server;
    server.set_keep_alive_max_count(kRequestsPerConnection);
    server.set_socket_options([](socket_t socket) { BindExclusively(static_cast<std::uintptr_t>(socket)); });
    // The files are opened here rather than by the server library, whose
    // names are the system's code page on Windows, not UTF-8.
    const auto answer = [root = std::move(root)](const httplib::Request& request, httplib::Response& response) {
        try {
            Answer(root, request, response);
        } catch (const Exception&) {
            response.status = 500;
        }
    };
    server.Get(".*", answer);
    // The library answers 416 on its own, before any handler, to a Range
    // field it cannot read: another unit, a number past 64 bits. Such a
    // request is answered as any other; the 416 of an answer carries its
    // Content-Range.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [answer](const httplib::Request& request, httplib::Response& response) {
            if (response.status != 416 || response.has_header("Content-Range") ||
                (request.method != "GET" && request.method != "HEAD"))
                return httplib::Server::HandlerResponse::Unhandled;
            answer(request, response);
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_logger([impl = impl_.get()](const httplib::Request& request, const httplib::Response& response) {
        if (!impl->log) return;
        const std::string sent = response.get_header_value("Content-Length");
        const std::string line = request.remote_addr + " - - [" +
                                 LogDate(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())) +
                                 "] \"" + request.method + " " + request.target + " " + request.version + "\" " +
                                 std::to_string(response.status) + " " + (sent.empty() ? "-" : sent);
        const std::lock_guard lock(impl->logMutex);
        impl->log(line);
    });
}

TReleaseServer::~TReleaseServer() = default;

void TReleaseServer::LogRequests(std::function<void(const std::string& line)> log) { impl_->log = std::move(log); }

int TReleaseServer::Bind(int port) {
    const int bound = impl_->server.BindLoopback(port);
    if (bound <= 0)
        throw Exception(Tr("Cannot listen on %1; is another server on it? Pick another port with --port",
                           {"127.0.0.1:" + std::to_string(port)}));
    return bound;
}

// The server's stop reaches only an accept loop that has started, so Stop
// waits for Run to get there, or to give up because Stop came first.
void TReleaseServer::Run() {
    impl_->running = true;
    if (!impl_->stopped) impl_->server.listen_after_bind();
    impl_->ended = true;
}

void TReleaseServer::Stop() {
    impl_->stopped = true;
    if (!impl_->running) return;
    while (!impl_->server.is_running() && !impl_->ended) std::this_thread::yield();
    impl_->server.stop();
}

}  // namespace quarnel
