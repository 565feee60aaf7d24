#include "support/FileDigests.h"

#include <optional>

#include "platform/FileIO.h"
#include "support/StrongDigest.h"

namespace quarnel {

TFileDigests DigestsOfFile(const std::string& path, bool strong, std::stop_token stop) noexcept {
    struct TStopped {};
    DigestContext context;
    DigestInit(context);
    std::optional<TStrongDigest> second;
    if (strong) second.emplace();
    bool read = false;
    try {
        read = ReadRegularFile(path, [&](const void* data, size_t count) {
            // A file of gigabytes must not hold a cancelled run.
            if (stop.stop_requested()) throw TStopped{};
            DigestUpdate(context, data, static_cast<uint32_t>(count));
            if (second) second->Update(data, count);
        });
    } catch (...) {
        read = false;
    }
    TFileDigests digests;
    // A file that fails part way counts as unreadable as a whole.
    if (!read) DigestInit(context);
    DigestFinal(context, digests.md5);
    if (read && second) digests.strong = second->Hex();
    return digests;
}

}  // namespace quarnel
