#include "publish/ReleaseServer.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/FileHandle.h"
#include "platform/FileSys.h"
#include "platform/FsPath.h"
#include "publish/BuildState.h"
#include "publish/Compressor.h"

namespace quarnel {

namespace fs = std::filesystem;

namespace {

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

}  // namespace

class TReleaseServer::Impl {
public:
    httplib::Server server;
    std::atomic<bool> stopped{false};
    std::atomic<bool> running{false};
    std::atomic<bool> ended{false};
};

TReleaseServer::TReleaseServer(const std::string& releaseDir) : impl_(std::make_unique<Impl>()) {
    std::error_code error;
    std::string root = PathText(fs::canonical(FsPath(releaseDir), error));
    if (error) throw Exception(releaseDir + ": " + error.message());
    if (!fs::is_directory(FsPath(root))) throw Exception(releaseDir + ": is not a folder");
    // The files are opened here rather than by the server library, whose
    // names are the system's code page on Windows, not UTF-8.
    impl_->server.Get(".*", [root = std::move(root)](const httplib::Request& request, httplib::Response& response) {
        int64_t size = 0;
        auto file = std::make_shared<FileHandle>();
        if (const std::string name = ServedFile(root, request.path); !name.empty()) *file = OpenRegularFile(name, size);
        if (!*file) {
            response.status = 404;
            return;
        }
        response.set_content_provider(
            static_cast<size_t>(size), "application/octet-stream",
            [file](size_t offset, size_t length, httplib::DataSink& sink) {
                char piece[64 * 1024];
                const int64_t got =
                    Seek(file->Get(), static_cast<int64_t>(offset))
                        ? ReadSome(file->Get(), piece, std::min(length, sizeof piece))
                        : -1;
                // A file that shrank or cannot be read ends the connection.
                return got > 0 && sink.write(piece, static_cast<size_t>(got));
            });
    });
}

TReleaseServer::~TReleaseServer() = default;

int TReleaseServer::Bind(int port) {
    httplib::Server& server = impl_->server;
    const bool bound = port == 0 ? (port = server.bind_to_any_port("127.0.0.1")) > 0
                                 : server.bind_to_port("127.0.0.1", port);
    if (!bound) throw Exception("Cannot listen on 127.0.0.1:" + std::to_string(port));
    return port;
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
