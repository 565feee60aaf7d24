#include "net/TransferDriver.h"

#include <algorithm>
#include <array>
#include <climits>
#include <utility>

#include "net/CurlGlobal.h"
#include "net/ResumeInfo.h"
#include "platform/Exceptions.h"
#include "platform/FileHandle.h"
#include "platform/FileIO.h"
#include "platform/FileSys.h"
#include "platform/OwnFile.h"

namespace quarnel {

namespace {

using Clock = std::chrono::steady_clock;

// The longest the engine's thread sleeps with nothing due: whatever needs
// it sooner wakes it, and curl's own timers shorten the sleep.
constexpr auto kIdleWait = std::chrono::seconds(60);

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | 0x20) == (y | 0x20);
           });
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Asking a libcurl built without HTTP/2 (the Windows build's) for it fails the request.
bool SpeaksHttp2() {
    static const bool speaks = (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_HTTP2) != 0;
    return speaks;
}

}  // namespace

// The multi handle as the other threads may reach it: gone with the driver.
struct TTransferDriver::TWake {
    std::mutex mutex;
    CURLM* multi = nullptr;
};

struct TTransferDriver::TJob {
    TTransferDriver* driver = nullptr;
    std::shared_ptr<TTransfer> transfer;
    TTransferRequest request;
    TTransferResult result;

    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<curl_slist, ListDeleter> headers;
    std::array<char, CURL_ERROR_SIZE> errorBuffer{};
    FileHandle file;
    // The bytes in the file, and what they are a part of.
    int64_t size = 0;
    TValidator held;

    // This try's answer.
    int64_t rangeFrom = 0;
    TValidator seen;
    std::string contentRange;
    int64_t retryAfter = -1;
    TBody body = TBody::Undecided;
    std::string localFailure;

    // Tries that failed in a way another try may mend.
    int failures = 0;
    // With a set of servers: the server of the try under way, the servers
    // this file was missing on or is to avoid, and where the try began.
    std::optional<size_t> server;
    std::vector<bool> tried;
    Clock::time_point began{};
    int64_t bytesBefore = 0;
    bool waiting = false;
    Clock::time_point due{};
    bool finished = false;
};

TTransferDriver::TTransferDriver(const TTransferSettings& settings)
    : settings_(settings), wake_(std::make_shared<TWake>()), rate_(settings.maxRate) {
    if (const CURLcode init = CurlGlobalInit(); init != CURLE_OK) throw EInOutError(curl_easy_strerror(init));
    multi_.reset(curl_multi_init());
    if (!multi_) throw EInOutError("cannot start the transfer engine");
    // Every transfer of the run shares this handle's connections; over
    // HTTP/2 they are streams on one connection.
    curl_multi_setopt(multi_.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(multi_.get(), CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(settings_.maxConnections));
    curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(settings_.maxConnections * 2));
    wake_->multi = multi_.get();
}

TTransferDriver::~TTransferDriver() {
    {
        const std::lock_guard lock(wake_->mutex);
        wake_->multi = nullptr;
    }
    for (auto& job : jobs_) Detach(*job);
}

std::function<void()> TTransferDriver::Waker() const {
    return [wake = wake_] {
        const std::lock_guard lock(wake->mutex);
        if (wake->multi) curl_multi_wakeup(wake->multi);
    };
}

void TTransferDriver::Add(std::shared_ptr<TTransfer> transfer, TTransferRequest request) {
    auto job = std::make_unique<TJob>();
    job->driver = this;
    job->transfer = std::move(transfer);
    job->request = std::move(request);
    job->tried = job->request.avoid;
    {
        const std::lock_guard lock(mutex_);
        incoming_.push_back(std::move(job));
    }
    curl_multi_wakeup(multi_.get());
}

void TTransferDriver::CancelAll() {
    {
        const std::lock_guard lock(mutex_);
        cancelAll_ = true;
    }
    curl_multi_wakeup(multi_.get());
}

void TTransferDriver::Quit() {
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
    }
    curl_multi_wakeup(multi_.get());
}

void TTransferDriver::Detach(TJob& job) {
    if (job.server) {
        job.request.mirrors->Ended(*job.server, job.result.bytesTransferred - job.bytesBefore, Clock::now() - job.began);
        job.server.reset();
    }
    if (!job.easy) return;
    curl_multi_remove_handle(multi_.get(), job.easy.get());
    std::erase(paused_, &job);
    job.easy.reset();
    job.headers.reset();
}

void TTransferDriver::Begin(TJob& job) {
    job.waiting = false;
    ++job.result.tries;
    job.body = TBody::Undecided;
    job.seen = {};
    job.contentRange.clear();
    job.retryAfter = -1;
    job.errorBuffer[0] = '\0';
    if (!job.file) {
        const std::string& name = job.request.fileName;
        ForceDirectories(ExtractFileDir(name));
        // The engine writes only files of the program's own naming; one kept
        // from an earlier run is never followed elsewhere.
        try {
            job.file = OpenOwnFile(name, TOwnFileUse::Continue);
        } catch (const EInOutError& e) {
            job.localFailure = "Cannot create file: " + e.Message();
            Finish(job);
            return;
        }
        // A file left by an earlier transfer continues when it can; any
        // other content goes once the first body starts.
        if (job.request.keepPartial) {
            job.held = ReadResumeInfo(name);
            job.size = FileSize(name);
            if (!job.held.Usable() || job.size <= 0 || job.size > job.held.length) {
                job.held = {};
                job.size = 0;
            }
        }
        job.transfer->Update(job.size);
    }
    // A file already whole asks for its last byte again, so that the server
    // tells whether it is still the same.
    job.rangeFrom = job.held.Usable() ? std::min(job.size, job.held.length - 1) : 0;
    if (TMirrorSet* const mirrors = job.request.mirrors.get()) {
        std::optional<size_t> server = mirrors->Pick(job.tried);
        // Servers set aside since may leave none this file was not missing
        // on: then any that is left.
        if (!server) server = mirrors->Pick({});
        job.request.url = mirrors->Base(server.value_or(0)) + job.request.path;
        if (server) {
            mirrors->Began(*server);
            job.server = server;
            job.began = Clock::now();
            job.bytesBefore = job.result.bytesTransferred;
        }
    }
    job.result.url = job.request.url;
    job.result.server = job.server;

    job.easy.reset(curl_easy_init());
    if (!job.easy) {
        job.localFailure = "out of memory";
        Finish(job);
        return;
    }
    CURL* easy = job.easy.get();
    CURLcode rc =
        SetRequestOptions(easy, job.request.url, settings_.userAgent, settings_.timeouts, job.errorBuffer.data());
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
    };
    // HTTP/2 where the server offers it over TLS. There a new transfer waits
    // for a connection that may carry it rather than opening one more; the
    // wait lasts until the handshake tells. Plain HTTP is HTTP/1.1, where it
    // would wait for a whole answer instead.
    if (SpeaksHttp2()) {
        set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        if (job.request.url.starts_with("https:")) set(CURLOPT_PIPEWAIT, 1L);
    }
    if (!settings_.caFile.empty()) set(CURLOPT_CAINFO, settings_.caFile.c_str());
    if (job.request.spare || (job.server && job.request.mirrors->OthersUsable(*job.server))) {
        const auto stall = std::min(settings_.timeouts.lowSpeedTime, settings_.timeouts.lowSpeedTimeWithMirrors);
        set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall.count()));
    }
    set(CURLOPT_WRITEFUNCTION, &OnBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&job));
    set(CURLOPT_HEADERFUNCTION, &OnHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&job));
    set(CURLOPT_PRIVATE, static_cast<void*>(&job));
    curl_slist* headers = nullptr;
    if (job.rangeFrom > 0) {
        set(CURLOPT_RANGE, (std::to_string(job.rangeFrom) + "-").c_str());
        if (!job.request.immutable) headers = curl_slist_append(headers, ("If-Range: " + job.held.Token()).c_str());
    }
    if (job.request.revalidate) {
        headers = curl_slist_append(headers, "Cache-Control: no-cache");
        headers = curl_slist_append(headers, "Pragma: no-cache");
    }
    if (headers) {
        job.headers.reset(headers);
        set(CURLOPT_HTTPHEADER, job.headers.get());
    }
    if (rc == CURLE_OK) {
        if (const CURLMcode added = curl_multi_add_handle(multi_.get(), easy); added != CURLM_OK)
            job.localFailure = curl_multi_strerror(added);
    } else {
        job.localFailure = curl_easy_strerror(rc);
    }
    if (!job.localFailure.empty()) {
        job.easy.reset();
        Finish(job);
    }
}

// At the first body byte, or at the end of a body that had none: what
// becomes of it.
void TTransferDriver::Decide(TJob& job) {
    long status = 0;
    curl_easy_getinfo(job.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    job.result.status = status;
    long version = CURL_HTTP_VERSION_NONE;
    curl_easy_getinfo(job.easy.get(), CURLINFO_HTTP_VERSION, &version);
    job.result.httpVersion = version == CURL_HTTP_VERSION_2_0 ? "2"
                             : version == CURL_HTTP_VERSION_1_1 ? "1.1"
                             : version == CURL_HTTP_VERSION_1_0 ? "1.0"
                                                                : "";
    if (TransientStatus(status) && job.failures < settings_.retry.retries) {
        job.body = TBody::Discard;
        return;
    }
    if (job.rangeFrom > 0 && (status == 206 || status == 416)) {
        int64_t first = -1, total = -1;
        if (status == 206 && ParseContentRange(job.contentRange, first, total) && first == job.rangeFrom &&
            total == job.held.length && (job.request.immutable || job.seen.Matches(job.held))) {
            job.body = TBody::Write;
            ++job.result.resumed;
            job.result.continuedFrom = job.rangeFrom;
            job.size = job.rangeFrom;
            if (!Seek(job.file.Get(), job.size))
                job.localFailure =
                    "Cannot write file \"" + job.request.fileName + "\". " + SysErrorMessage(LastError());
            return;
        }
        // The file changed on the server, or its ranges are not the ones
        // asked for: the next try takes it whole.
        job.body = TBody::Restart;
        return;
    }
    job.body = TBody::Write;
    job.size = 0;
    job.held = {};
    // Readers hear of the new generation before its first change to the
    // file, so that whatever they read of it they find out about.
    job.transfer->StartOver(0);
    if (!Truncate(job.file.Get())) {
        job.localFailure = "Cannot write file \"" + job.request.fileName + "\". " + SysErrorMessage(LastError());
        return;
    }
    if (status == 200) {
        curl_off_t length = -1;
        curl_easy_getinfo(job.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        job.held = job.seen;
        job.held.length = length;
        if (!job.held.Usable()) job.held = {};
    }
    if (job.request.keepPartial) {
        const std::string info = ResumeInfoName(job.request.fileName);
        if (!job.held.Usable()) {
            DeleteFile(info);
        } else {
            try {
                WriteResumeInfo(job.request.fileName, job.held);
            } catch (const EInOutError& e) {
                job.localFailure = e.Message();
            }
        }
    }
}

size_t TTransferDriver::OnBody(char* data, size_t size, size_t count, void* self) {
    auto& job = *static_cast<TJob*>(self);
    TTransferDriver& driver = *job.driver;
    const size_t bytes = size * count;
    if (job.body == TBody::Undecided) driver.Decide(job);
    if (!job.localFailure.empty() || job.body == TBody::Restart) return CURL_WRITEFUNC_ERROR;
    if (job.body == TBody::Discard) {
        driver.lineBytes_.fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed);
        job.result.bytesTransferred += static_cast<int64_t>(bytes);
        return bytes;
    }
    if (!driver.rate_.Take(bytes)) {
        driver.paused_.push_back(&job);
        return CURL_WRITEFUNC_PAUSE;
    }
    const int64_t room = job.request.limit - job.size;
    const size_t taken = static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(bytes)));
    if (!WriteAll(job.file.Get(), data, taken)) {
        job.localFailure = "Cannot write file \"" + job.request.fileName + "\". " + SysErrorMessage(LastError());
        return CURL_WRITEFUNC_ERROR;
    }
    job.size += static_cast<int64_t>(taken);
    job.result.bytesTransferred += static_cast<int64_t>(taken);
    driver.lineBytes_.fetch_add(static_cast<int64_t>(taken), std::memory_order_relaxed);
    job.transfer->Update(job.size);
    if (taken < bytes) {
        job.localFailure = job.request.url + " sends more than " + std::to_string(job.request.limit) + " bytes";
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

size_t TTransferDriver::OnHeader(char* data, size_t size, size_t count, void* self) {
    auto& job = *static_cast<TJob*>(self);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // Each answer, a redirection's or an interim one's too, starts afresh.
        job.seen = {};
        job.contentRange.clear();
        job.retryAfter = -1;
        return line.size();
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return line.size();
    const std::string_view name = line.substr(0, colon), value = Trim(line.substr(colon + 1));
    if (SameText(name, "ETag")) job.seen.etag = value;
    else if (SameText(name, "Last-Modified")) job.seen.lastModified = value;
    else if (SameText(name, "Content-Range")) job.contentRange = value;
    else if (SameText(name, "Accept-Ranges")) job.seen.noRanges = SameText(value, "none");
    else if (SameText(name, "Retry-After")) job.retryAfter = ParseRetryAfter(value);
    return line.size();
}

void TTransferDriver::Ended(TJob& job, CURLcode code) {
    if (job.body == TBody::Undecided && code == CURLE_OK && job.localFailure.empty()) Decide(job);
    const std::string curlError = code == CURLE_OK ? std::string()
                                  : job.errorBuffer[0] != '\0' ? std::string(job.errorBuffer.data())
                                                               : std::string(curl_easy_strerror(code));
    const std::optional<size_t> server = job.server;
    Detach(job);
    if (!job.localFailure.empty()) {
        Finish(job);
        return;
    }
    if (job.body == TBody::Restart) {
        // Costs no retry: without a range the next answer cannot ask for another restart.
        job.result.error = "the file changed on the server";
        job.held = {};
        if (job.request.keepPartial) DeleteFile(ResumeInfoName(job.request.fileName));
        Retry(job, true);
        return;
    }
    if (code == CURLE_OK && job.body == TBody::Write) {
        // A server without the file, while another may have it.
        if (server && job.result.status >= 400 &&
            Elsewhere(job, *server, false, "status " + std::to_string(job.result.status)))
            return;
        job.result.complete = true;
        job.result.error.clear();
        Finish(job);
        return;
    }
    job.result.error = code == CURLE_OK ? "status " + std::to_string(job.result.status) : curlError;
    // A server that fails or stalls is set aside, and the next try goes to
    // another at once; the last one left is tried as a lone server is.
    if (server && Elsewhere(job, *server, true, job.result.error)) return;
    // A refused connection is the server's answer that it is not there: a
    // transfer that another server can stand in for does not wait to ask again.
    if (job.request.spare && code == CURLE_COULDNT_CONNECT) {
        Finish(job);
        return;
    }
    if ((code == CURLE_OK || TransientFailure(code)) && job.failures < settings_.retry.retries) {
        ++job.failures;
        Retry(job, false);
        return;
    }
    Finish(job);
}

bool TTransferDriver::Elsewhere(TJob& job, size_t server, bool setAside, const std::string& reason) {
    TMirrorSet& mirrors = *job.request.mirrors;
    if (setAside && !mirrors.SetAside(server, reason)) return false;
    job.tried.resize(mirrors.Count());
    job.tried[server] = true;
    if (!mirrors.Pick(job.tried)) return false;
    Retry(job, true);
    return true;
}

void TTransferDriver::Retry(TJob& job, bool now) {
    job.waiting = true;
    job.due = Clock::now();
    if (!now && job.retryAfter >= 0 && std::chrono::seconds(job.retryAfter) > settings_.retry.maxRetryAfter)
        job.result.retryAfterCut = job.retryAfter;
    if (!now) job.due += RetryDelay(settings_.retry, job.failures, job.retryAfter);
}

void TTransferDriver::Finish(TJob& job, bool cancelled) {
    Detach(job);
    job.finished = true;
    TTransferResult& result = job.result;
    // A transfer cancelled as it ended is cancelled all the same: its owner
    // no longer takes the file.
    if (cancelled || job.transfer->Cancelled()) {
        cancelled = true;
        result.complete = false;
        result.error = "cancelled";
    }
    result.answered = !cancelled && job.localFailure.empty() && job.body == TBody::Write;
    if (!job.localFailure.empty()) result.error = job.localFailure;
    // A failure that had several servers to go to names them all.
    if (!cancelled && !result.complete && job.request.mirrors && job.request.mirrors->Count() > 1)
        result.error += "; servers: " + job.request.mirrors->Tried();
    job.file.Reset();
    const std::string& name = job.request.fileName;
    // A body kept for later must be one a range can continue.
    const bool keep = result.complete || (job.request.keepPartial ? job.held.Usable() && job.size > 0 : result.answered);
    if (!keep) {
        DeleteFile(name);
        job.size = 0;
    }
    if (job.request.keepPartial && !keep) DeleteFile(ResumeInfoName(name));
    result.size = job.size;
    job.transfer->Finish(result);
}

void TTransferDriver::Refill() {
    if (!rate_.Limits() || !rate_.Refill(Clock::now()) || paused_.empty()) return;
    // Resuming delivers what curl held back, which may pause a transfer again.
    std::vector<TJob*> resumed;
    resumed.swap(paused_);
    for (TJob* job : resumed)
        if (job->easy) curl_easy_pause(job->easy.get(), CURLPAUSE_CONT);
}

Clock::duration TTransferDriver::NextWait() const {
    Clock::duration wait = kIdleWait;
    const Clock::time_point now = Clock::now();
    for (const auto& job : jobs_) {
        if (job->waiting) wait = std::min(wait, std::max(Clock::duration::zero(), job->due - now));
        if (job->request.deadline != Clock::time_point::max())
            wait = std::min(wait, std::max(Clock::duration::zero(), job->request.deadline - now));
    }
    if (!paused_.empty()) wait = std::min(wait, rate_.UntilAllowance());
    return wait;
}

void TTransferDriver::Run() {
    for (;;) {
        bool quit = false, cancelAll = false;
        {
            const std::lock_guard lock(mutex_);
            quit = quit_;
            cancelAll = cancelAll_;
            for (auto& job : incoming_) {
                job->waiting = true;
                job->due = Clock::now();
                jobs_.push_back(std::move(job));
            }
            incoming_.clear();
        }
        const Clock::time_point now = Clock::now();
        for (auto& job : jobs_) {
            if (job->finished) continue;
            if (quit || cancelAll || job->transfer->Cancelled()) {
                Finish(*job, true);
            } else if (job->request.deadline <= now) {
                job->localFailure = "it took longer than allowed";
                Finish(*job);
            } else if (job->waiting && job->due <= now) {
                Begin(*job);
            }
        }
        std::erase_if(jobs_, [](const auto& job) { return job->finished; });
        if (quit) return;

        Refill();
        int running = 0;
        curl_multi_perform(multi_.get(), &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            void* job = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &job);
            Ended(*static_cast<TJob*>(job), message->data.result);
        }
        std::erase_if(jobs_, [](const auto& job) { return job->finished; });
        // Rounded up, so that what is due is due when the poll returns.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(NextWait());
        curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(std::max<int64_t>(wait.count(), 1)), nullptr);
    }
}

}  // namespace quarnel
