/*
 * Keeps the update log. Open appends to the file, first rewriting it down to its newest lines when
 * it has grown past twice kKeptBytes, and returns any failure as text. Write puts a timestamp
 * before each line. LogBeforeRun writes only when it can take the folder's run lock itself.
 */
#include "update/RunLog.h"

#include <chrono>
#include <cstdio>

#include "platform/Exceptions.h"
#include "platform/FileIO.h"
#include "platform/FileLock.h"
#include "platform/FileRewrite.h"
#include "platform/FileSys.h"
#include "platform/OwnFile.h"
#include "release/ClientFolder.h"
#include "text/SafeText.h"
#include "text/Translate.h"

namespace quarnel {

std::string TRunLog::Open(const std::string& fileName, const std::string& stagingDir) {
    try {
        file_ = OpenOwnFile(fileName, TOwnFileUse::Append);
        // The name is the log's own regular file now, so its size is the log's.
        const int64_t size = FileSize(fileName);
        std::string content;
        // Reads the last kKeptBytes of the log; for a 300 KiB log, that is everything from 172 KiB
        // on.
        if (size > 2 * kKeptBytes && Seek(file_.Get(), size - kKeptBytes) && ReadAll(file_.Get(), content)) {
            // The first line break marks where whole lines begin. With no line break, npos + 1
            // wraps to 0 and the whole tail is kept.
            const size_t cut = content.find('\n');
            // Windows renames nothing over a file held open.
            file_.Reset();
            try {
                TFileRewrite::Create(fileName, std::string_view(content).substr(cut + 1), stagingDir);
            } catch (const Exception&) {
                // The log stays long; the run goes on.
            }
            // The log is reopened whether or not the rewrite worked; if this throws, the outer
            // catch leaves the log closed.
            file_ = OpenOwnFile(fileName, TOwnFileUse::Append);
        }
        return {};
    } catch (const Exception& e) {
        file_.Reset();
        return Tr("no log: %1", {e.Message()});
    }
}

void TRunLog::Write(std::string_view text) {
    if (!file_) return;
    using namespace std::chrono;
    // Time is floored to seconds and split into a date and a time of day; the stamp marks it with
    // Z.
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date(day);
    const hh_mm_ss time(now - day);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02u %02ld:%02ld:%02ldZ ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()));
    WriteAll(file_.Get(), std::string(stamp) + std::string(text) + "\n");
}

void LogBeforeRun(const std::string& folder, std::string_view text) {
    // The lock is held until the function returns, so a run cannot start while this line is
    // written.
    const TFileLock lock(folder + kRunLockName);
    if (!lock.Held()) return;
    TRunLog log;
    if (!log.Open(folder + kLogName, folder + kStagingDirName + "/").empty()) return;
    // As a run writes its failures.
    log.Write("failed: " + EscapeControls(MaskCredentials(text)));
}

}  // namespace quarnel
