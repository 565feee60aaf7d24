/*
 * Holds each transfer's progress, cancel flag and result under its own mutex, and wakes its
 * waiters and the engine-wide event count on every change. The engine builds the driver, runs it
 * on a thread of its own and hooks the stop token so that a stop cancels through the driver. Fetch
 * connects each new transfer to the shared events and to the driver's waker before handing it to
 * Add. Teardown drops the stop hook, then quits the driver and joins its thread.
 */
#include "net/TransferEngine.h"

#include <algorithm>
#include <utility>

#include "net/ResumeInfo.h"
#include "net/TransferDriver.h"
#include "platform/Exceptions.h"
#include "platform/FileSys.h"

namespace quarnel {

// The resume info is deleted only after the rename succeeds, so a failed move throws and leaves
// the file and its info together.
void TakeDownloaded(const std::string& fileName, const std::string& target) {
    if (!RenameFile(fileName, target))
        throw EInOutError("Cannot move \"" + fileName + "\" to \"" + target + "\". " + SysErrorMessage(LastError()));
    DeleteFile(ResumeInfoName(fileName));
}

void ForgetDownloaded(const std::string& fileName) {
    DeleteFile(fileName);
    DeleteFile(ResumeInfoName(fileName));
}

std::string TTransferResult::ErrorAnswerCause(const std::string& url) const {
    std::string cause = "HTTP " + std::to_string(status) + " for " + url;
    if (tries > 1) cause += " after " + std::to_string(tries) + " tries";
    return cause;
}

// A kept file whose resume info is usable stays untouched, along with that info.
void ForgetUnlessResumable(const std::string& fileName) {
    if (ReadResumeInfo(fileName).Usable()) return;
    DeleteFile(fileName);
    DeleteFile(ResumeInfoName(fileName));
}

uint64_t TTransferEvents::Count() const {
    const std::lock_guard lock(mutex_);
    return count_;
}

void TTransferEvents::WaitPast(uint64_t seen, Clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    // Comparing with seen, instead of waiting for a single notify, returns at once after an
    // earlier Raise and sends spurious wake-ups back to waiting.
    const auto raised = [&] { return count_ != seen; };
    // Some clocks' waits overflow on the farthest time: that one is no deadline.
    if (deadline == Clock::time_point::max()) raised_.wait(lock, raised);
    else raised_.wait_until(lock, deadline, raised);
}

void TTransferEvents::Raise() {
    {
        const std::lock_guard lock(mutex_);
        ++count_;
    }
    raised_.notify_all();
}

int64_t TTransfer::Received() const {
    const std::lock_guard lock(mutex_);
    return received_;
}

bool TTransfer::Done() const {
    const std::lock_guard lock(mutex_);
    return done_;
}

TTransferProgress TTransfer::Progress() const {
    const std::lock_guard lock(mutex_);
    return {received_, generation_, done_};
}

int64_t TTransfer::WaitForChange(int64_t seen) const {
    std::unique_lock lock(mutex_);
    // Done also ends the wait, so a waiter on a transfer that ended without new bytes still
    // returns.
    changed_.wait(lock, [&] { return done_ || received_ != seen; });
    return received_;
}

TTransferProgress TTransfer::WaitForProgress(const TTransferProgress& seen) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return TTransferProgress{received_, generation_, done_} != seen; });
    return {received_, generation_, done_};
}

const TTransferResult& TTransfer::Result() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_; });
    return result_;
}

void TTransfer::Cancel() {
    bool running = false;
    {
        const std::lock_guard lock(mutex_);
        // Only the first cancel of an unfinished transfer wakes the driver; later calls, or calls
        // after Finish, only set the flag.
        running = !cancelled_ && !done_;
        cancelled_ = true;
    }
    if (running && wakeEngine_) wakeEngine_();
}

bool TTransfer::Cancelled() const {
    const std::lock_guard lock(mutex_);
    return cancelled_;
}

void TTransfer::Update(int64_t received) {
    {
        const std::lock_guard lock(mutex_);
        received_ = received;
    }
    Changed();
}

void TTransfer::StartOver(int64_t received) {
    {
        const std::lock_guard lock(mutex_);
        received_ = received;
        // The generation goes up under the same lock as received, so Progress never pairs the new
        // count with the old generation.
        ++generation_;
    }
    Changed();
}

void TTransfer::Finish(TTransferResult result) {
    {
        const std::lock_guard lock(mutex_);
        result_ = std::move(result);
        done_ = true;
    }
    Changed();
}

void TTransfer::Changed() {
    changed_.notify_all();
    if (events_) events_->Raise();
}

namespace {

// Each download at once holds its file, its connection and, while it
// unpacks as it arrives, the unpacked file; the rest of the program keeps a
// few more files open.
constexpr int64_t kFilesPerTransfer = 3;
constexpr int64_t kOtherFiles = 64;

}  // namespace

unsigned TransfersAllowed(int64_t openFiles) {
    // For example, 1024 open files give (1024 - 64) / 3 = 320, clamped to 256; 100 give 12; 64 or
    // fewer give 0 or less, raised to 1.
    return static_cast<unsigned>(std::clamp<int64_t>((openFiles - kOtherFiles) / kFilesPerTransfer, 1, kMaxTransfers));
}

TTransferEngine::TTransferEngine(TTransferSettings settings, std::stop_token stop)
    : settings_(std::move(settings)),
      events_(std::make_shared<TTransferEvents>()),
      driver_(std::make_unique<TTransferDriver>(settings_)) {
    thread_ = std::thread([this] { driver_->Run(); });
    // If a stop was already requested, std::stop_callback runs this at once, before the
    // constructor returns.
    onStop_.emplace(std::move(stop), [this] {
        driver_->CancelAll();
        events_->Raise();
    });
}

TTransferEngine::~TTransferEngine() {
    // A stop requested from now on finds nothing to do; one under way ends first.
    onStop_.reset();
    // The join waits for Run to return, so the driver is destroyed only after its thread is done
    // with it.
    driver_->Quit();
    thread_.join();
}

int64_t TTransferEngine::LineBytes() const {
    return driver_->LineBytes();
}

std::shared_ptr<TTransfer> TTransferEngine::Fetch(TTransferRequest request) {
    auto transfer = std::make_shared<TTransfer>();
    transfer->events_ = events_;
    transfer->wakeEngine_ = driver_->Waker();
    driver_->Add(transfer, std::move(request));
    return transfer;
}

}  // namespace quarnel
