/*
 * Empties the staging folder between runs, keeping only its partial-download folder and a plain
 * known-mirrors file. The partial folder goes too when it holds no bytes or more than
 * kPartialLimit.
 */
#include "update/Staging.h"

#include <cstdint>
#include <filesystem>

#include "platform/FileSys.h"
#include "platform/OwnFile.h"
#include "release/ClientFolder.h"

namespace quarnel {

void ClearStaging(const std::string& staging) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path partial = fs::path(staging) / kPartialDirName;
    const fs::path mirrors = fs::path(staging) / kKnownMirrorsName;
    // A link under either name is removed, not followed: what is emptied
    // below is the run's own.
    MakeOwnFolder(staging);
    // A mirrors entry that is a link, or is not a regular file, is removed with the rest.
    for (fs::directory_iterator it(staging, error), end; !error && it != end; it.increment(error))
        if (it->path() != partial && !(it->path() == mirrors && it->is_regular_file(error) && !it->is_symlink(error)))
            fs::remove_all(it->path(), error);
    MakeOwnFolder(partial.string());
    int64_t kept = 0;
    for (fs::recursive_directory_iterator it(partial, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error) && !it->is_symlink(error)) kept += static_cast<int64_t>(it->file_size(error));
    // kept counts only regular files, never through links.
    if (kept == 0 || kept > kPartialLimit) DeleteDirectory(partial.string());
    // fs::remove takes out only an empty directory, so anything kept leaves staging in place.
    fs::remove(staging, error);
}

}  // namespace quarnel
