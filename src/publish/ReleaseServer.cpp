#include "publish/ReleaseServer.h"

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/FileSys.h"
#include "platform/FsPath.h"
#include "publish/BuildState.h"
#include "publish/Compressor.h"

namespace quarnel {

namespace fs = std::filesystem;

namespace {

// Whether the file that a request's path names, as the mount point takes it
// from root (the release folder, links resolved), is one to serve. Judged on
// the resolved file, so that no spelling of the path or link inside the
// folder reaches the build's own files or a file outside.
bool Serves(const std::string& root, const std::string& requestPath) {
    // The mount point would cut the path at a NUL, and look for an index
    // file in a folder; the build writes neither.
    if (requestPath.find('\0') != std::string::npos || requestPath.ends_with('/')) return false;
    std::error_code error;
    const fs::path file = fs::canonical(FsPath(root + requestPath), error);
    const std::string name = PathText(file);
    return !error && IsBelow(name, root) && file != FsPath(root) / kStateFileName && !name.ends_with(kStagedSuffix);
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
    httplib::Server& server = impl_->server;
    std::error_code error;
    std::string root = PathText(fs::canonical(FsPath(releaseDir), error));
    if (error) throw Exception(releaseDir + ": " + error.message());
    if (!server.set_mount_point("/", root)) throw Exception(releaseDir + ": is not a folder");
    server.set_pre_routing_handler([root = std::move(root)](const httplib::Request& request, httplib::Response& response) {
        if (Serves(root, request.path)) return httplib::Server::HandlerResponse::Unhandled;
        response.status = 404;
        return httplib::Server::HandlerResponse::Handled;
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
