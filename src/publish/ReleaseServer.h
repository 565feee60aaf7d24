// A static HTTP server on the loopback address for trying a release locally.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quarnel {

class TReleaseServer {
public:
    // Serves the files below releaseDir, dot-files included, but the
    // build's own (its state file and its staged temporaries) and any file
    // that a link takes out of releaseDir. Raises Exception when releaseDir
    // is not a folder. Every file goes with its validators (ETag and
    // Last-Modified, from its size and time); a cache may keep an object of
    // objects/ for good, and must revalidate every other file before it
    // reuses it; a range is answered when If-Range, if given, names
    // the file as it is. Enough connections are served at once for several
    // launchers keeping theirs open between requests, and one more is let in
    // by closing an idle one, or when none is idle, the next to answer; every
    // request a connection sends is answered, those sent before the last
    // answer came included.
    explicit TReleaseServer(const std::string& releaseDir);
    ~TReleaseServer();
    TReleaseServer(const TReleaseServer&) = delete;
    TReleaseServer& operator=(const TReleaseServer&) = delete;

    // Hands every request answered to log as a line in the common log
    // format, without its line end, one at a time. Before Run.
    void LogRequests(std::function<void(const std::string& line)> log);
    // Binds 127.0.0.1:port, any free port for 0, and returns the port bound;
    // raises Exception when it cannot, a port another server listens on
    // included.
    int Bind(int port);
    // Answers requests until Stop; returns at once unless bound.
    void Run();
    // May be called from any thread, also before Run has started serving.
    void Stop();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quarnel
