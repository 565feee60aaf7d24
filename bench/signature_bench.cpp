// The time a signed manifest adds to an update run: digesting the archive
// of a 10,000-file manifest and verifying its signature, as the run does
// before it unpacks the manifest.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "release/Signature.h"

using namespace quarnel;

int main() {
    // About what bzip2 makes of a 10,000-entry manifest: digests do not compress.
    std::string archive(400 * 1024, '\0');
    for (size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>((i * 2654435761u) >> 13);
    const TSecretKey key = TSecretKey::Generate();
    const TPublicKey publicKey = key.Public();
    const std::string signature = SignManifest(archive, key);
    double best = 1e9;
    for (int i = 0; i < 200; ++i) {
        const auto start = std::chrono::steady_clock::now();
        VerifyManifestSignature(signature, ManifestDigest(archive), publicKey);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("signature verify 400 KB manifest archive: %.3f ms\n", best * 1e3);
    return 0;
}
