/*
 * Picks where release files are read from by the target's form: an http or https address fetches
 * each path over one shared session, and anything else reads files below a folder. Both sources
 * answer Open with a stream, or with null and a reason in why. The HTTP stream counts the bytes it
 * has handed out and answers only the position query a decompression stream asks, so it can be
 * read straight through but never rewound.
 */
#include "publish/ReleaseSource.h"

#include "net/HttpClient.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "release/ReleaseNames.h"
#include "text/Translate.h"

namespace quarnel {

namespace {

// The body of one response as a stream that knows how far it has read, as
// the decompression stream asks its source.
class THttpStream : public TStream {
public:
    THttpStream(const THttpSession& session, const std::string& url) : request_(session, url) {}

    THttpRequest& Request() { return request_; }

    int32_t Read(void* buffer, int32_t count) override {
        const int32_t got = request_.Read(buffer, count);
        position_ += got;
        // A short read is the normal end of the body only once the request is complete; short
        // while it is still open means the connection dropped, and that raises rather than passing
        // a truncated body on as whole.
        if (got < count && !request_.Complete()) throw EReadError("transfer broke off: " + request_.ErrorText());
        return got;
    }

    int32_t Write(const void*, int32_t) override { throw EWriteError("Stream write error"); }

    int32_t Seek(int32_t offset, uint16_t origin) override { return static_cast<int32_t>(Seek64(offset, origin)); }

    int64_t Seek64(int64_t offset, uint16_t origin) override {
        // Seek(0, soCurrent) asks where the stream stands, and only that is answered, from the
        // running count kept in Read.
        if (offset != 0 || origin != soCurrent) throw EStreamError("An HTTP body cannot seek");
        return position_;
    }

private:
    THttpRequest request_;
    int64_t position_ = 0;
};

class THttpSource : public TReleaseSource {
public:
    explicit THttpSource(std::string base) : base_(std::move(base)), session_(kUserAgent) {
        // The trailing slash lets base_ + path join without checking either side; only the
        // relative part is URL-encoded below.
        if (!base_.ends_with('/')) base_ += '/';
    }

    std::unique_ptr<TStream> Open(const std::string& relative, std::string& why) const override {
        auto stream = std::make_unique<THttpStream>(session_, base_ + EncodeUrlPath(relative));
        THttpRequest& request = stream->Request();
        if (!request.IsOpen()) {
            why = request.ErrorText();
            return nullptr;
        }
        // Any status but 200 is refused, with the status number as the reason, so an error page is
        // never read as a release file.
        if (request.StatusCode() != 200) {
            why = Tr("HTTP status %1", {std::to_string(request.StatusCode())});
            return nullptr;
        }
        return stream;
    }

private:
    std::string base_;
    THttpSession session_;
};

class TFolderSource : public TReleaseSource {
public:
    explicit TFolderSource(std::string dir) : dir_(std::move(dir)) {
        if (!dir_.ends_with('/')) dir_ += '/';
    }

    std::unique_ptr<TStream> Open(const std::string& relative, std::string& why) const override {
        try {
            // fmShareDenyNone keeps other processes free to open the same file while it is read.
            return std::make_unique<TFileStream>(dir_ + relative, fmOpenRead | fmShareDenyNone);
        } catch (const EFOpenError& e) {
            why = e.Message();
            return nullptr;
        }
    }

private:
    std::string dir_;
};

}  // namespace

std::unique_ptr<TReleaseSource> TReleaseSource::For(const std::string& target) {
    if (target.starts_with("http://") || target.starts_with("https://")) return std::make_unique<THttpSource>(target);
    return std::make_unique<TFolderSource>(target);
}

}  // namespace quarnel
