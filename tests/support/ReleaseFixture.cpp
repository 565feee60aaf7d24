/*
 * Publish writes a test release into the fixture's folder and returns the manifest text. Every
 * file of the self, critical and normal maps is written as PATH.bz2 with a "path|md5|size" line in
 * its section. With fast set, each file also gets a zstd copy named by its strong digest, plus
 * patches from the bases patchesFrom lists, whole or in frames. The manifest is then bzip2-packed
 * as files.lst.bz2 and, with a key, signed into files.lst.bz2.sig.
 */
#include "support/ReleaseFixture.h"

#include "support/Bz2Fixture.h"
#include "support/Checks.h"
#include "release/ManifestPath.h"
#include "release/ReleaseNames.h"
#include "support/MemoryStream.h"
#include "support/StrongDigest.h"
#include "support/Zstd.h"

namespace quarnel::test {

std::string ReleaseFixture::Publish() const {
    // Lines end in CR LF and each section is closed by a matching [/name] line.
    std::string manifest = "[settings]\r\nRev|" + std::to_string(rev) + "\r\n";
    if (!modHosts.empty()) manifest += "ModHosts|" + modHosts + "\r\n";
    // Expires goes in only for a signed release, and not when it is set to empty.
    if (key && !expires.empty()) manifest += "Expires|" + expires + "\r\n";
    manifest += "[/settings]\r\n";
    const auto section = [&](const char* name, const std::map<std::string, std::string>& files,
                             const std::string& lines) {
        manifest += std::string("[") + name + "]\r\n";
        for (const auto& [path, content] : files) {
            folder.Write(path + ".bz2", Bz2Compress(content));
            manifest += ManifestPathOf(path) + "|" + Md5Of(content) + "|" + std::to_string(content.size()) + "\r\n";
        }
        // normalLines is written as it stands, after the generated entries and before the closing
        // tag.
        manifest += lines + std::string("[/") + name + "]\r\n";
    };
    if (!self.empty()) section("self", self, "");
    section("files_critical", critical, "");
    section("files_normal", normal, normalLines);
    if (fast) {
        std::string content = "[content]\r\n", patches = "[patches]\r\n", frames = "[patch_segments]\r\n";
        const auto list = [&](const std::map<std::string, std::string>& files) {
            for (const auto& [path, bytes] : files) {
                const std::string digest = StrongDigestOf(bytes);
                MemoryStream source(bytes), copy;
                CompressZstd(source, copy, 3);
                // The copy is stored under a path made from the content's digest, and its line
                // gives the compressed size, not the file's.
                folder.Write(CopyObjectPath(digest), copy.Data());
                content += ManifestPathOf(path) + "|" + digest + "|" + std::to_string(copy.Data().size()) + "\r\n";
                const auto bases = patchesFrom.find(path);
                if (bases == patchesFrom.end()) continue;
                for (const std::string& base : bases->second) {
                    if (frameBytes > 0) {
                        std::string patch;
                        // Each slice of up to frameBytes bytes is patched from the whole base.
                        // With frameBytes 4 and a 10-byte file, three frames make 4, 4 and 2
                        // bytes.
                        for (size_t at = 0; at < bytes.size(); at += frameBytes) {
                            const std::string slice = bytes.substr(at, frameBytes);
                            const std::string frame = MakeZstdPatch(base, slice, 3);
                            patch += frame;
                            // Fields: path, base digest, 0, base size, slice size, frame size,
                            // frame digest.
                            frames += ManifestPathOf(path) + "|" + StrongDigestOf(base) + "|0|" +
                                      std::to_string(base.size()) + "|" + std::to_string(slice.size()) + "|" +
                                      std::to_string(frame.size()) + "|" + StrongDigestOf(frame) + "\r\n";
                        }
                        // The frames are concatenated into one object per base and target digest
                        // pair, and no [patches] line is written for them.
                        folder.Write(PatchObjectPath(StrongDigestOf(base), digest), patch);
                        continue;
                    }
                    const std::string patch = MakeZstdPatch(base, bytes, 3);
                    folder.Write(PatchObjectPath(StrongDigestOf(base), digest), patch);
                    // An unframed patch is listed as path, base digest and patch size.
                    patches += ManifestPathOf(path) + "|" + StrongDigestOf(base) + "|" + std::to_string(patch.size()) +
                               "\r\n";
                }
            }
        };
        list(self);
        list(critical);
        list(normal);
        // [content] and [patches] are always written in fast mode, even if no file has a patch.
        manifest += content + "[/content]\r\n" + patches + "[/patches]\r\n";
        // [patch_segments] is written only when frames were made.
        if (frameBytes > 0) manifest += frames + "[/patch_segments]\r\n";
    }
    manifest += extra;
    const std::string archive = Bz2Compress(manifest);
    folder.Write("files.lst.bz2", archive);
    // The signature covers the compressed archive bytes, not the manifest text.
    if (key) folder.Write("files.lst.bz2.sig", SignManifest(archive, *key));
    return manifest;
}

}  // namespace quarnel::test
