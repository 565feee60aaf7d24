#include "update/RunLog.h"

#include <chrono>
#include <cstdio>

#include "platform/Exceptions.h"
#include "platform/FileIO.h"
#include "platform/FileRewrite.h"
#include "platform/FileSys.h"

namespace quarnel {

void TRunLog::Open(const std::string& fileName, const std::string& stagingDir) {
    if (FileSize(fileName) > 2 * kKeptBytes) {
        std::string content;
        if (ReadWholeFile(fileName, content) == 0) {
            const size_t cut = content.find('\n', content.size() - kKeptBytes);
            try {
                TFileRewrite::Create(fileName, std::string_view(content).substr(cut + 1), stagingDir);
            } catch (const Exception&) {
                // The log stays long; the run goes on.
            }
        }
    }
    file_ = OpenFile(fileName, TOpenMode::Append);
}

void TRunLog::Write(std::string_view text) {
    if (!file_) return;
    using namespace std::chrono;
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

}  // namespace quarnel
