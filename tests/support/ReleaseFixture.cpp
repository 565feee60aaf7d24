#include "support/ReleaseFixture.h"

#include "support/Bz2Fixture.h"
#include "support/Checks.h"
#include "release/ManifestPath.h"

namespace quarnel::test {

std::string ReleaseFixture::Publish() const {
    std::string manifest = "[settings]\r\nRev|" + std::to_string(rev) + "\r\n";
    if (!modHosts.empty()) manifest += "ModHosts|" + modHosts + "\r\n";
    if (key && !expires.empty()) manifest += "Expires|" + expires + "\r\n";
    manifest += "[/settings]\r\n";
    const auto section = [&](const char* name, const std::map<std::string, std::string>& files,
                             const std::string& lines) {
        manifest += std::string("[") + name + "]\r\n";
        for (const auto& [path, content] : files) {
            folder.Write(path + ".bz2", Bz2Compress(content));
            manifest += ManifestPathOf(path) + "|" + Md5Of(content) + "|" + std::to_string(content.size()) + "\r\n";
        }
        manifest += lines + std::string("[/") + name + "]\r\n";
    };
    section("files_critical", critical, "");
    section("files_normal", normal, normalLines);
    manifest += extra;
    const std::string archive = Bz2Compress(manifest);
    folder.Write("files.lst.bz2", archive);
    if (key) folder.Write("files.lst.bz2.sig", SignManifest(archive, *key));
    return manifest;
}

}  // namespace quarnel::test
