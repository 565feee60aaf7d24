// Downloads into files, many at once over shared connections: one engine
// serves a whole update run, so the manifest, the launcher's executable and
// every archive reuse the connections to their server (HTTP/2 streams on one
// connection where the server offers it over https). A transfer that breaks
// is retried after a growing delay and continues where it stopped when the
// server answers ranges and the file has not changed; the engine can hold
// all of its transfers together under one download rate.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "net/HttpClient.h"
#include "net/MirrorSet.h"
#include "net/RetryPolicy.h"

namespace quarnel {

// Downloads at once at most, whatever a setting asks.
inline constexpr unsigned kMaxTransfers = 256;

// The downloads at once that a process allowed openFiles files (its sockets
// included) can hold, up to kMaxTransfers.
unsigned TransfersAllowed(int64_t openFiles);

struct TTransferSettings {
    std::string userAgent;
    THttpTimeouts timeouts;
    TRetryPolicy retry;
    // Connections to one server at most.
    unsigned maxConnections = 8;
    // Bytes per second over all transfers together; 0 for no limit.
    int64_t maxRate = 0;
    // A certificate file that replaces the system's trusted authorities;
    // empty for the system's. Only tests set it.
    std::string caFile;
};

// What one file needs from the engine.
struct TTransferRequest {
    std::string url;
    std::string fileName;
    // More body than this fails the transfer, so a server cannot fill the disk.
    int64_t limit = INT64_MAX;
    // Keep a broken or cancelled file, and what identifies its content on
    // the server (in fileName + ".resume"), for a later transfer of the same
    // file to continue, when a range can continue it; the caller takes a
    // whole one with TakeDownloaded. Otherwise a transfer that fails leaves
    // nothing at fileName.
    bool keepPartial = false;
    // Past this moment the transfer fails, whatever it has brought, so that
    // a server trickling bytes cannot hold the caller for long.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    // When the file may come from any server of a set: its path below each
    // base, and url is made at each try from the server the set picks. A
    // try that fails there sets the server aside, when others are left, and
    // the next try goes to another at once, continuing from the bytes kept.
    std::shared_ptr<TMirrorSet> mirrors{};
    std::string path{};
    // With a set of servers: those whose bytes for this file did not make
    // it (avoid[i] for server i; shorter is fine). Its tries go to the
    // others while any is left.
    std::vector<bool> avoid{};
    // Named by its content, the file never changes once published: a range
    // from any server continues it whatever validators that server gives.
    bool immutable = false;
    // Caches on the way must ask the server again (the file list, its signature).
    bool revalidate = false;
    // Another server can give the run what this one would (a mirror's file
    // list, checked against the one the run took): a stall breaks it off
    // as soon as it would a try with mirrors, and a refused connection ends
    // it without another try.
    bool spare = false;
};

struct TTransferResult {
    // The body of a final answer (any status) is in the file, in full.
    bool complete = false;
    // An answer came and its body, whole or not, is in the file: false when
    // no server answered, the file failed locally, the body passed its
    // limit, or the transfer was cancelled.
    bool answered = false;
    long status = 0;
    // The HTTP version of the last answer: "1.0", "1.1" or "2".
    std::string httpVersion;
    // Why the last try failed: curl's text, the local file's error.
    std::string error;
    // Tries made, and how many of them continued a body with a range.
    int tries = 0;
    int resumed = 0;
    // Where the last continued body took up the file: the bytes kept.
    int64_t continuedFrom = 0;
    // A server's Retry-After, in seconds, longer than the retry policy
    // follows; -1 when none was.
    int64_t retryAfterCut = -1;
    // Body bytes that came over the network, over all tries.
    int64_t bytesTransferred = 0;
    // The file's size at the end.
    int64_t size = 0;
    // Where the last try went, and with a set of servers which one it was.
    std::string url;
    std::optional<size_t> server;

    // The server answered with an error (HTTP 400 and up): the file holds
    // its error page, not what was asked for.
    bool ErrorAnswer() const { return answered && status >= 400; }
    // Why an error answer is a failure, for the log and the player:
    // "HTTP 404 for URL", with the tries when there were more.
    std::string ErrorAnswerCause(const std::string& url) const;
};

// Raised at every change of every transfer of one engine and at its stop:
// what a thread that follows many transfers at once waits on.
class TTransferEvents {
public:
    using Clock = std::chrono::steady_clock;

    uint64_t Count() const;
    // Waits until the count is other than seen, or until deadline
    // (time_point::max() for none).
    void WaitPast(uint64_t seen, Clock::time_point deadline) const;
    void Raise();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable raised_;
    uint64_t count_ = 0;
};

// Where a transfer's file stands.
struct TTransferProgress {
    // The bytes written to the file so far.
    int64_t received = 0;
    // Goes up whenever the file starts over: its bytes from then on may
    // differ from those of an earlier generation anywhere. Within one
    // generation the bytes once written stay, though received may go back
    // while a try rewrites them alike.
    uint32_t generation = 0;
    bool done = false;

    bool operator==(const TTransferProgress&) const = default;
};

// One file on its way. The engine's thread writes it; any thread may watch.
class TTransfer {
public:
    // The bytes written to the file so far; after a restart from zero it
    // goes down. At the end it stays as it was, whatever became of the file.
    int64_t Received() const;
    bool Done() const;
    // The bytes and the generation together, as one moment saw them.
    TTransferProgress Progress() const;
    // Waits until the bytes in the file are other than seen or the transfer has ended.
    int64_t WaitForChange(int64_t seen) const;
    // Waits until the progress is other than seen.
    TTransferProgress WaitForProgress(const TTransferProgress& seen) const;
    // Waits for the end.
    const TTransferResult& Result() const;
    // Stops the transfer at once; a file kept for later stays.
    void Cancel();
    bool Cancelled() const;

private:
    friend class TTransferEngine;
    friend class TTransferDriver;
    void Update(int64_t received);
    // The file started over with received bytes.
    void StartOver(int64_t received);
    void Finish(TTransferResult result);
    void Changed();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int64_t received_ = 0;
    uint32_t generation_ = 0;
    bool done_ = false;
    bool cancelled_ = false;
    TTransferResult result_;
    // Set by the engine before the transfer is handed out.
    std::shared_ptr<TTransferEvents> events_;
    std::function<void()> wakeEngine_;
};

// Puts the file of a transfer that kept its file (keepPartial) at target,
// and forgets what it was a part of; raises EInOutError.
void TakeDownloaded(const std::string& fileName, const std::string& target);
// Deletes a kept file that no later transfer could continue.
void ForgetUnlessResumable(const std::string& fileName);
// Deletes a kept file and what it was a part of.
void ForgetDownloaded(const std::string& fileName);

class TTransferDriver;

class TTransferEngine {
public:
    // A stop requested through stop cancels every transfer, those fetched
    // later too, and keeps what they downloaded for later where they may.
    explicit TTransferEngine(TTransferSettings settings, std::stop_token stop = {});
    // Cancels what is still under way.
    ~TTransferEngine();
    TTransferEngine(const TTransferEngine&) = delete;
    TTransferEngine& operator=(const TTransferEngine&) = delete;

    // Starts a transfer at once; transfers beyond the connections allowed
    // wait for one.
    std::shared_ptr<TTransfer> Fetch(TTransferRequest request);

    const TTransferSettings& Settings() const { return settings_; }
    // Raised at every change of any of its transfers, and at the stop.
    TTransferEvents& Events() const { return *events_; }
    // Body bytes received over the network so far, by every transfer and try.
    int64_t LineBytes() const;

private:
    TTransferSettings settings_;
    std::shared_ptr<TTransferEvents> events_;
    std::unique_ptr<TTransferDriver> driver_;
    std::thread thread_;
    std::optional<std::stop_callback<std::function<void()>>> onStop_;
};

}  // namespace quarnel
