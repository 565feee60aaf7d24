// The update runs' own account, for whoever has to find out why a run
// failed: what was requested and what came back, each file installed, each
// failure with its cause, the outcome. Kept in the client folder and small;
// nothing that goes wrong with it touches the run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/FileHandle.h"

namespace quarnel {

class TRunLog {
public:
    // The newest this many bytes, cut at a line, stay when a run opens a log
    // grown past twice that.
    static constexpr int64_t kKeptBytes = 128 * 1024;

    // Opens fileName for appending, first dropping its oldest lines when it
    // has grown too large; stagingDir (ending in "/") holds the shortened
    // copy on its way. A log that cannot be opened stays closed; the cause
    // is returned, empty when it opened.
    std::string Open(const std::string& fileName, const std::string& stagingDir);
    // Appends one line with the time before it; a closed log takes nothing.
    void Write(std::string_view text);
    void Close() { file_.Reset(); }

private:
    FileHandle file_;
};

// Appends why a run could not start, as a failure, to the log of the client
// folder (ending in "/"); dropped while a run holds the folder, as the log
// is that run's.
void LogBeforeRun(const std::string& folder, std::string_view text);

}  // namespace quarnel
