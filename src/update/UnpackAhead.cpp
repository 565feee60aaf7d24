#include "update/UnpackAhead.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "platform/Exceptions.h"
#include "update/Unpack.h"

namespace quarnel {

namespace {

// Archives waiting for a helper, per helper: with one downloaded ahead, a
// helper that ends an unpack starts the next at once, however small the files.
constexpr size_t kQueuedPerHelper = 1;

// a is b, or a folder above it, or a file inside it.
bool Overlaps(const std::string& a, const std::string& b) {
    const std::string& shorter = a.size() <= b.size() ? a : b;
    const std::string& longer = a.size() <= b.size() ? b : a;
    return longer.compare(0, shorter.size(), shorter) == 0 &&
           (longer.size() == shorter.size() || longer[shorter.size()] == '/');
}

}  // namespace

unsigned TUnpackAhead::DefaultHelpers() {
    return std::max(1u, std::thread::hardware_concurrency());
}

TUnpackAhead::TUnpackAhead(std::string stagingDir, TTaskPool& pool, unsigned helpers, std::stop_token stop)
    : stagingDir_(std::move(stagingDir)), stop_(std::move(stop)), helperCount_(std::max(1u, helpers)), pool_(pool) {}

TUnpackAhead::~TUnpackAhead() {
    // Every helper started has ended before the rest goes.
    std::vector<TTaskPool::THandle> handed;
    {
        const std::lock_guard lock(mutex_);
        handed.swap(handed_);
    }
    for (TTaskPool::THandle& helper : handed) helper.Wait();
}

void TUnpackAhead::Dispatch() {
    std::erase_if(handed_, [](const TTaskPool::THandle& helper) { return helper.Ended(); });
    if (running_ >= helperCount_ || waiting_.empty()) return;
    try {
        handed_.push_back(pool_.Submit([this] { Help(); }));
        ++running_;
    } catch (const std::exception& e) {
        // With a helper running it takes the job in its turn; with none,
        // the jobs waiting fail, as ones that cannot unpack would.
        if (running_ > 0) return;
        for (const TJob& job : waiting_) {
            failed_.push_back({job.entry, std::string("cannot start the unpack: ") + e.what()});
            std::erase_if(active_, [&](const TJob& other) { return other.id == job.id; });
        }
        waiting_.clear();
        changed_.notify_all();
    }
}

void TUnpackAhead::Help() {
    // A helper takes job after job on its own thread: its caches and its
    // memory stay warm, and no job waits for a thread to wake.
    std::unique_lock lock(mutex_);
    while (!waiting_.empty()) {
        const TJob job = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        std::optional<std::string> cause;
        try {
            Run(job);
        } catch (const std::exception& e) {
            // Reported through Finish; the worker decides what a failure means.
            cause = e.what();
        } catch (...) {
            cause = "unknown error";
        }
        lock.lock();
        if (cause) failed_.push_back({job.entry, std::move(*cause)});
        std::erase_if(active_, [&](const TJob& other) { return other.id == job.id; });
        changed_.notify_all();
    }
    --running_;
}

void TUnpackAhead::Run(const TJob& job) {
    InstallUnpacked(job.archive, job.destination, stagingDir_, job.expected, [&](TStream& source, TStream& destination) {
        CopyUnpacked(
            source, destination,
            [&](TStream&) {
                if (stop_.stop_requested()) throw ECancelled("cancelled");
                const int64_t position = source.Position();
                const std::lock_guard lock(mutex_);
                if (job.id != lastId_) return;
                lastPosition_ = position;
                changed_.notify_all();
            },
            job.coding, stop_);
    });
}

bool TUnpackAhead::Touches(const std::string& file) const {
    return std::any_of(active_.begin(), active_.end(), [&](const TJob& job) {
        return Overlaps(file, job.archive) || Overlaps(file, job.destination);
    });
}

void TUnpackAhead::Wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready,
                        const TProgress& progress) {
    int64_t reported = -1;
    while (!ready()) {
        if (lastPosition_ != reported && lastId_ != 0) {
            reported = lastPosition_;
            lock.unlock();
            progress(reported);
            lock.lock();
            continue;
        }
        changed_.wait(lock);
    }
}

void TUnpackAhead::WaitForRoom(const std::vector<std::string>& files, const TProgress& progress) {
    std::unique_lock lock(mutex_);
    Wait(
        lock,
        [&] {
            return active_.size() < helperCount_ * (1 + kQueuedPerHelper) &&
                   std::none_of(files.begin(), files.end(), [&](const std::string& file) { return Touches(file); });
        },
        progress);
}

void TUnpackAhead::Start(size_t entry, std::string archive, std::string destination, TExpectedContent expected,
                         TArchiveCoding coding) {
    TJob job;
    const std::lock_guard lock(mutex_);
    job = {++lastId_, entry, std::move(archive), std::move(destination), std::move(expected), std::move(coding)};
    lastPosition_ = 0;
    active_.push_back(job);
    waiting_.push_back(std::move(job));
    Dispatch();
}

std::vector<TUnpackAhead::TFailure> TUnpackAhead::Finish(const TProgress& progress) {
    std::unique_lock lock(mutex_);
    Wait(lock, [this] { return active_.empty(); }, progress);
    std::vector<TFailure> failed = std::move(failed_);
    failed_.clear();
    std::ranges::sort(failed, {}, &TFailure::entry);
    return failed;
}

}  // namespace quarnel
