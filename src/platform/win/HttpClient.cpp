// The HTTP client on WinHTTP: the system's proxy settings, its redirections
// and its timeouts, the body pulled straight from the connection.
#include "platform/HttpClient.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/win/WideText.h"

namespace quarnel {

namespace {

// WinHTTP follows redirections itself, up to this many per request.
constexpr DWORD kMaxRedirections = 20;

// Owns one WinHTTP handle and closes it when destroyed. Transfer declares its session, connection
// and request in that order, so they are destroyed in reverse order and the request closes first.
class TInternetHandle {
public:
    TInternetHandle() = default;
    explicit TInternetHandle(HINTERNET handle) : handle_(handle) {}
    TInternetHandle(TInternetHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    // A swap, not a plain overwrite: the handle being replaced moves into the temporary on the
    // right and is closed when that temporary dies.
    TInternetHandle& operator=(TInternetHandle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    TInternetHandle(const TInternetHandle&) = delete;
    TInternetHandle& operator=(const TInternetHandle&) = delete;
    ~TInternetHandle() {
        if (handle_ != nullptr) ::WinHttpCloseHandle(handle_);
    }

    HINTERNET Get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HINTERNET handle_ = nullptr;
};

// WinHTTP's own error codes have their texts in its module.
std::string ErrorTextOf(DWORD error) {
    // Codes outside WinHTTP's range are ordinary system errors.
    if (error < WINHTTP_ERROR_BASE || error > WINHTTP_ERROR_LAST) return SysErrorMessage(static_cast<int>(error));
    wchar_t text[512];
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, ::GetModuleHandleW(L"winhttp.dll"),
                         error, 0, text, static_cast<DWORD>(std::size(text)), nullptr);
    std::wstring_view message(text, length);
    // Strips the newline and blanks that FormatMessageW leaves at the end.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.remove_suffix(1);
    const std::string code = "WinHTTP error " + std::to_string(error);
    // Falls back to the bare code when FormatMessageW found no text and returned length 0.
    return message.empty() ? code : Narrow(message) + " (" + code + ")";
}

int TimeoutMs(std::chrono::milliseconds time) {
    // Keeps the value within int for WinHttpSetTimeouts: zero or negative becomes 1 ms, and
    // anything above INT32_MAX is capped.
    return static_cast<int>(std::clamp<int64_t>(time.count(), 1, INT32_MAX));
}

}  // namespace

THttpSession::THttpSession(std::string userAgent, THttpTimeouts timeouts)
    : userAgent_(std::move(userAgent)), timeouts_(timeouts) {}

// Holds the whole exchange behind THttpRequest. Open runs the request up to the response headers;
// Read then pulls the body, and the flags record how far it got.
class THttpRequest::Transfer {
public:
    Transfer(const THttpSession& session, const std::string& url) { Open(session, url); }

    bool IsOpen() const { return open_; }
    int32_t Read(void* buffer, int32_t count);
    // An unknown length (-1) needs only a clean end; with Content-Length 1000, reaching the end
    // after 900 bytes is not complete.
    bool Complete() const { return ended_ && error_.empty() && (expected_ < 0 || received_ == expected_); }
    long StatusCode() const { return status_; }
    std::string ErrorText() const { return error_; }

private:
    void Open(const THttpSession& session, const std::string& url);
    // Must run right after the failing WinHTTP call, before anything else can overwrite the last
    // error.
    void Fail() { error_ = ErrorTextOf(::GetLastError()); }

    TInternetHandle session_;
    TInternetHandle connection_;
    TInternetHandle request_;
    bool open_ = false;
    bool ended_ = false;
    long status_ = 0;
    int64_t expected_ = -1;
    int64_t received_ = 0;
    std::string error_;
};

void THttpRequest::Transfer::Open(const THttpSession& session, const std::string& url) {
    std::wstring wideUrl = Wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // Lengths of -1 ask WinHttpCrackUrl for pointers into wideUrl rather than copies, so the
    // strings built below read from wideUrl.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    // Any scheme other than http or https is refused; open_ stays false and error_ explains why.
    if (!::WinHttpCrackUrl(wideUrl.c_str(), 0, 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
        error_ = "Malformed URL: " + url;
        return;
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The query string stays with the path; an empty result becomes "/".
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    // The default proxy type follows the system's proxy settings.
    session_ = TInternetHandle(::WinHttpOpen(Wide(session.UserAgent()).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session_) return Fail();
    const THttpTimeouts& timeouts = session.Timeouts();
    // A receive that waits lowSpeedTime for a byte counts as a stalled transfer.
    const int connect = TimeoutMs(timeouts.connect);
    // Name resolution and connecting share the connect limit; sending and receiving share the
    // stall limit.
    const int receive = TimeoutMs(timeouts.lowSpeedTime);
    if (!::WinHttpSetTimeouts(session_.Get(), connect, connect, receive, receive)) return Fail();
    DWORD redirections = kMaxRedirections;
    ::WinHttpSetOption(session_.Get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirections, sizeof redirections);

    connection_ = TInternetHandle(::WinHttpConnect(session_.Get(), host.c_str(), parts.nPort, 0));
    if (!connection_) return Fail();
    request_ = TInternetHandle(::WinHttpOpenRequest(connection_.Get(), L"GET", path.c_str(), nullptr,
                                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                    parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!request_) return Fail();
    // Sends the GET and waits for the headers; on failure open_ stays false.
    if (!::WinHttpSendRequest(request_.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !::WinHttpReceiveResponse(request_.Get(), nullptr))
        return Fail();

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::WinHttpQueryHeaders(request_.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return Fail();
    status_ = static_cast<long>(status);
    // Content-Length arrives as text and size counts bytes. Without the header expected_ stays -1.
    wchar_t length[32];
    size = sizeof length;
    if (::WinHttpQueryHeaders(request_.Get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length,
                              &size, WINHTTP_NO_HEADER_INDEX))
        expected_ = std::wcstoll(length, nullptr, 10);
    open_ = true;
}

int32_t THttpRequest::Transfer::Read(void* buffer, int32_t count) {
    auto* out = static_cast<char*>(buffer);
    int32_t done = 0;
    // One WinHttpReadData may return fewer bytes than asked, so reading repeats until count is
    // filled, the body ends or a call fails.
    while (open_ && !ended_ && done < count) {
        DWORD got = 0;
        if (!::WinHttpReadData(request_.Get(), out + done, static_cast<DWORD>(count - done), &got)) {
            Fail();
            // After a failure ended_ is set, so later reads return 0 and Complete reports false.
            ended_ = true;
            break;
        }
        // A zero-byte read marks the end of the body.
        if (got == 0) ended_ = true;
        done += static_cast<int32_t>(got);
        received_ += got;
    }
    return done;
}

// All the network work happens here; the caller checks IsOpen, StatusCode and ErrorText
// afterwards.
THttpRequest::THttpRequest(const THttpSession& session, const std::string& url)
    : transfer_(std::make_unique<Transfer>(session, url)) {}

THttpRequest::~THttpRequest() = default;

bool THttpRequest::IsOpen() const { return transfer_->IsOpen(); }

int32_t THttpRequest::Read(void* buffer, int32_t count) { return transfer_->Read(buffer, count); }

bool THttpRequest::Complete() const { return transfer_->Complete(); }

long THttpRequest::StatusCode() const { return transfer_->StatusCode(); }

std::string THttpRequest::ErrorText() const { return transfer_->ErrorText(); }

}  // namespace quarnel
