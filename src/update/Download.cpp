// The worker's downloads: one URL into one local file, with progress.
#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/FileHandle.h"
#include "platform/FileIO.h"
#include "platform/FileSys.h"
#include "update/GetFilesThr.h"

namespace quarnel {

namespace {

constexpr int32_t kDownloadPiece = 1024;
constexpr const char* kUserAgent = "Quarnel Updater";

// The body comes 1024 bytes at a time; a system call per piece would cost
// more than the copy, so pieces gather here and reach the file in large
// writes. The file's content is the same. Whatever stops the download
// before Close removes what was written.
class TBodyFile {
public:
    explicit TBodyFile(const std::string& fileName) : fileName_(fileName) {
        ForceDirectories(ExtractFileDir(fileName));
        handle_ = OpenFile(fileName, TOpenMode::Create);
        if (!handle_) Fail("create");
        buffer_.reserve(kBufferSize);
    }
    ~TBodyFile() {
        if (handle_) {
            handle_.Reset();
            DeleteFile(fileName_);
        }
    }
    TBodyFile(const TBodyFile&) = delete;
    TBodyFile& operator=(const TBodyFile&) = delete;

    void Append(const char* data, size_t count) {
        if (buffer_.size() + count > kBufferSize) Flush();
        buffer_.insert(buffer_.end(), data, data + count);
    }

    void Close() {
        Flush();
        if (!handle_.Reset()) Fail("close");
    }

private:
    static constexpr size_t kBufferSize = 256 * 1024;

    void Flush() {
        if (!WriteAll(handle_.Get(), buffer_.data(), buffer_.size())) Fail("write");
        buffer_.clear();
    }

    [[noreturn]] void Fail(const char* what) const {
        throw EInOutError("Cannot " + std::string(what) + " file \"" + fileName_ + "\". " + SysErrorMessage(LastError()));
    }

    std::string fileName_;
    FileHandle handle_;
    std::vector<char> buffer_;
};

}  // namespace

bool GFilesThread::DownloadFile(const std::string& url, const std::string& fileName, bool progress, int64_t limit) {
    bool result = false;
    GaugeValue = 0;
    const THttpSession session(kUserAgent, HttpTimeouts);
    const auto started = std::chrono::steady_clock::now();
    {
        THttpRequest request(session, url);
        if (!request.IsOpen()) {
            LogFailure("cannot open " + url + ": " + request.ErrorText());
        } else {
            // No download cache is kept here, so there is no cached copy of the URL to drop.
            try {
                TBodyFile file(fileName);
                int64_t received = 0;
                char piece[kDownloadPiece];
                for (;;) {
                    const int32_t count = request.Read(piece, kDownloadPiece);
                    received += count;
                    // More than the file can be stops at once instead of filling the disk.
                    if (received > limit)
                        throw EInOutError(url + " sends more than " + std::to_string(limit) + " bytes");
                    file.Append(piece, static_cast<size_t>(count));
                    if (progress) {
                        GaugeValue = GaugeBytes(int64_t{GaugeValue} + count);
                        SetFileProgress();
                    }
                    if (count == 0) break;
                }
                file.Close();
                const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - started);
                Log("fetched " + url + ": status " + std::to_string(request.StatusCode()) + ", " +
                    std::to_string(received) + " bytes in " + std::to_string(took.count()) + " ms" +
                    (request.Complete() ? "" : ", cut short: " + request.ErrorText()));
                result = true;
            } catch (const EInOutError& e) {
                // A local file that cannot be written, the disk full or a body
                // past its bound: the download failed and left nothing behind.
                LogFailure("download of " + url + " failed: " + e.Message());
            }
        }
    }
    GaugeValue = 0;
    SetFileProgress();
    return result;
}

}  // namespace quarnel
