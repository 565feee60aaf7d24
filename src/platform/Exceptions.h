// The exception family the program raises. Every failure is an Exception
// carrying only its message text, as the user sees it.
#pragma once

#include <stdexcept>
#include <string>

namespace quarnel {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

#define QUARNEL_EXCEPTION(name, base)                                 \
    class name : public base {                                        \
    public:                                                           \
        explicit name(const std::string& message) : base(message) {}  \
    }

QUARNEL_EXCEPTION(EConvertError, Exception);
QUARNEL_EXCEPTION(EInOutError, Exception);
QUARNEL_EXCEPTION(EStringListError, Exception);
QUARNEL_EXCEPTION(EInvalidOperation, Exception);
QUARNEL_EXCEPTION(EStreamError, Exception);
QUARNEL_EXCEPTION(EReadError, EStreamError);
QUARNEL_EXCEPTION(EWriteError, EStreamError);
QUARNEL_EXCEPTION(EFOpenError, EStreamError);
QUARNEL_EXCEPTION(EFCreateError, EStreamError);
QUARNEL_EXCEPTION(EIniFileError, Exception);
// Work given up because its run was asked to stop.
QUARNEL_EXCEPTION(ECancelled, Exception);
// A worker asked the UI thread for something after the UI had closed.
QUARNEL_EXCEPTION(EUiClosed, Exception);

#undef QUARNEL_EXCEPTION

// The cause of the last platform call that failed on this thread: errno, or
// on Windows GetLastError().
int LastError();
// The system's text for a LastError() value, for messages that name a cause.
std::string SysErrorMessage(int error);

}  // namespace quarnel
