// The engine's thread: one curl multi handle that runs every transfer of an
// engine. Every curl call of the engine is made on that thread, but for the
// wake-up that tells it of new transfers, cancellations and the stop.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "net/RateLimit.h"
#include "net/TransferEngine.h"

namespace quarnel {

class TTransferDriver {
public:
    explicit TTransferDriver(const TTransferSettings& settings);
    TTransferDriver(const TTransferDriver&) = delete;
    TTransferDriver& operator=(const TTransferDriver&) = delete;
    ~TTransferDriver();

    // Any thread.
    void Add(std::shared_ptr<TTransfer> transfer, TTransferRequest request);
    // Cancels every transfer, and any added later.
    void CancelAll();
    // Ends Run, cancelling what is under way.
    void Quit();
    // Wakes the engine's thread from any thread, as long as the driver lives
    // and harmlessly after.
    std::function<void()> Waker() const;

    // The engine's thread: runs until Quit. It sleeps until a retry or a
    // refill of the rate limit is due, curl has something to do, or it is woken.
    void Run();
    // Any thread: body bytes received over the network so far, by every
    // transfer and try.
    int64_t LineBytes() const { return lineBytes_.load(std::memory_order_relaxed); }

private:
    struct TJob;
    struct TWake;
    enum class TBody { Undecided, Write, Discard, Restart };

    void Begin(TJob& job);
    void Decide(TJob& job);
    void Ended(TJob& job, CURLcode code);
    void Retry(TJob& job, bool now);
    // A try on server failed for reason: the next goes at once to a server
    // the file was not missing on, server set aside first when setAside.
    // False, nothing changed, when there is none.
    bool Elsewhere(TJob& job, size_t server, bool setAside, const std::string& reason);
    void Finish(TJob& job, bool cancelled = false);
    void Detach(TJob& job);
    void Refill();
    std::chrono::steady_clock::duration NextWait() const;

    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);

    struct MultiDeleter {
        void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
    };

    const TTransferSettings& settings_;
    std::unique_ptr<CURLM, MultiDeleter> multi_;
    std::shared_ptr<TWake> wake_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<TJob>> incoming_;
    bool cancelAll_ = false;
    bool quit_ = false;
    // Written on the engine's thread, read on any.
    std::atomic<int64_t> lineBytes_{0};

    // Only the engine's thread touches these.
    std::vector<std::unique_ptr<TJob>> jobs_;
    TRateLimit rate_;
    std::vector<TJob*> paused_;
};

}  // namespace quarnel
