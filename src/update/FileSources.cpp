#include "update/FileSources.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "net/HttpClient.h"
#include "platform/FileSys.h"
#include "release/ClientFolder.h"
#include "release/ManifestPath.h"
#include "release/ReleaseNames.h"
#include "support/BZip2.h"
#include "support/Zstd.h"
#include "text/Translate.h"
#include "update/PatchApply.h"

namespace quarnel {

namespace {

// Where an archive waits in the staging folder (folder), or where its
// download goes: named by the digest of what it holds, whatever case the
// manifest writes it in.
std::string ArchiveIn(std::string folder, std::string_view md5) {
    for (const char c : md5) folder += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return folder + ".bz2";
}

// An object of the release waits in the staging folder under its own name.
TFileSource Object(const TSourceContext& context, std::string name, const std::string& path, int64_t listed,
                   TArchiveCoding coding) {
    const std::string leaf = path.substr(path.rfind('/') + 1);
    return {std::move(name),
            EncodeUrlPath(path),
            true,
            context.staging + leaf,
            context.staging + kPartialDirName + "/" + leaf,
            listed,
            std::min(listed, ZstdMaxCompressedSize(context.size)),
            std::move(coding)};
}

// A patch that makes the file from the local file as it is.
std::optional<TFileSource> PatchSource(const TSourceContext& context) {
    if (!context.content || context.content->patches.empty() || context.local.empty() || !FileExists(context.local))
        return std::nullopt;
    const std::string base = context.localStrong();
    if (base.empty()) return std::nullopt;
    const int64_t baseSize = FileSize(context.local);
    for (const TPatchEntry& patch : context.content->patches) {
        if (patch.base != base) continue;
        std::vector<TPatchSegment> frames = FramesOf(patch, baseSize, context.size);
        if (patch.segments.empty() ? !WholePatchFits(baseSize, context.size)
                                   : !FramesFit(frames, baseSize, context.size))
            return std::nullopt;
        return Object(context, Tr("patch"), PatchObjectPath(patch.base, context.content->digest), patch.size,
                      {TArchiveCoding::Patch, context.local, context.size, std::move(frames)});
    }
    return std::nullopt;
}

// The file's content compressed on its own.
std::optional<TFileSource> CopySource(const TSourceContext& context) {
    if (!context.content || context.content->copySize <= 0) return std::nullopt;
    return Object(context, Tr("zstd copy"), CopyObjectPath(context.content->digest), context.content->copySize,
                  {TArchiveCoding::Zstd, {}, 0});
}

// The archive every release has for every file, as the first launchers take it.
std::optional<TFileSource> ArchiveSource(const TSourceContext& context) {
    return TFileSource{Tr("archive"),
                       EncodeUrlPath(ArchivePath(context.entry.path)),
                       false,
                       ArchiveIn(context.staging, context.entry.md5),
                       ArchiveIn(context.staging + kPartialDirName + "/", context.entry.md5),
                       context.size,
                       BZ2MaxCompressedSize(context.size),
                       {}};
}

// The kinds, in the order a file tries them.
constexpr std::optional<TFileSource> (*kSourceOrder[])(const TSourceContext&) = {PatchSource, CopySource,
                                                                                ArchiveSource};

}  // namespace

std::vector<TFileSource> SourcesFor(const TSourceContext& context) {
    std::vector<TFileSource> sources;
    for (const auto kind : kSourceOrder)
        if (std::optional<TFileSource> source = kind(context)) sources.push_back(std::move(*source));
    return sources;
}

}  // namespace quarnel
