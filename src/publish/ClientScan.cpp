/*
 * Walks a client folder and lists the files a build publishes, collecting every refusal as a
 * printable line in the result instead of stopping at the first. ScanClient first checks the two
 * folders and the --self name. TClientWalk then recurses through the client folder: it skips
 * excluded paths and the release folder, refuses links that lead out, odd entries and names the
 * manifest cannot carry, and gives each file its role. The list is then sorted by manifest path
 * and checked for names that differ only in letter case and for the --self file.
 */
#include "publish/ClientScan.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <utility>

#include "platform/FileSys.h"
#include "platform/FsPath.h"
#include "platform/Pattern.h"
#include "publish/PathRules.h"
#include "release/ManifestPath.h"
#include "text/Translate.h"

namespace quarnel {

namespace fs = std::filesystem;

namespace {

// Launchers of every age read [self] first and convert its size to a signed
// 32-bit integer; one that fails there never reaches its update. Other files
// may be of any size: earlier launchers refuse such an entry before they
// fetch anything.
constexpr int64_t kMaxSelfSize = INT32_MAX;

// Characters that the self-update script can use unquoted, and that a URL
// carries as they are.
bool IsPlainName(const std::string& name) {
    // Empty is refused, and no "/" can pass, so --self only ever names a file at the top of the
    // client folder.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               std::string_view("._-+~").find(c) != std::string_view::npos;
    });
}

bool SameFolder(const fs::path& a, const std::string& b) {
    std::error_code error;
    // Compares by file identity, so a folder reached under another spelling or through a link
    // still matches; an error, such as a missing release folder, counts as not the same.
    return fs::equivalent(a, FsPath(b), error);
}

class TClientWalk {
public:
    // root: the client folder with its links resolved.
    TClientWalk(const TScanOptions& options, std::string root, TScanResult& result)
        : options_(options), root_(std::move(root)), result_(result) {}

    void Walk(const fs::path& dir, const std::string& prefix) {
        std::error_code error;
        // An error during the listing stops it; entries already visited stay in the result.
        for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) Visit(*it, prefix);
        if (error) {
            // Names the unreadable folder: the prefix without its last slash, so "data/maps/"
            // gives "data/maps", or the folder's own path at the top.
            const std::string name = prefix.empty() ? PathText(dir) : prefix.substr(0, prefix.size() - 1);
            Problem(name, Tr("cannot be read: %1", {error.message()}));
        }
    }

private:
    void Visit(const fs::directory_entry& entry, const std::string& prefix) {
        const std::string relative = prefix + PathText(entry.path().filename());
        // Exclusion is tested before anything else, so an excluded folder is never entered and an
        // excluded broken link is not reported.
        if (MatchesAny(options_.exclude, relative)) return;
        std::error_code error;
        const bool link = entry.is_symlink(error);
        // status follows links, so a link to nothing fails here, and the flag read just before
        // tells it apart from other failures.
        const fs::file_status status = entry.status(error);
        if (error) {
            Problem(relative, link ? Tr("is a broken symbolic link") : Tr("cannot be read: %1", {error.message()}));
        } else if (fs::is_directory(status)) {
            // A release folder inside the client folder is passed over silently rather than
            // published.
            if (SameFolder(entry.path(), options_.releaseDir)) return;
            if (link) {
                Problem(relative, Tr("is a symbolic link to a folder, which is not followed; exclude it or copy the folder"));
                return;
            }
            Walk(entry.path(), relative + "/");
        } else if (fs::is_regular_file(status)) {
            // A link to a file is published with the content it reaches, but only when that lies
            // inside the client folder.
            if (link && !LinksInside(relative, entry)) return;
            AddFile(relative, entry);
        } else {
            Problem(relative, Tr("is not a regular file"));
        }
    }

    // A link out of the client folder would publish whatever it reaches,
    // which the operator never put in the client.
    bool LinksInside(const std::string& relative, const fs::directory_entry& entry) {
        std::error_code error;
        // canonical resolves every link on the way, and root_ was resolved the same way, so both
        // sides compare in the same form.
        const std::string target = PathText(fs::canonical(entry.path(), error));
        if (error) {
            Problem(relative, Tr("cannot be read: %1", {error.message()}));
            return false;
        }
        if (IsBelow(target, root_)) return true;
        Problem(relative, Tr("is a symbolic link to %1, outside the client folder; exclude it or copy the file",
                                  {PrintablePath(target)}));
        return false;
    }

    void AddFile(const std::string& relative, const fs::directory_entry& entry) {
        if (const std::string why = PathProblem(relative); !why.empty()) {
            Problem(relative, why);
            return;
        }
        std::error_code error;
        // For a link this is the size of the file it reaches.
        const auto size = static_cast<int64_t>(entry.file_size(error));
        if (error) {
            Problem(relative, Tr("cannot be read: %1", {error.message()}));
            return;
        }
        TClientFile file{relative, ManifestPathOf(relative), PathText(entry.path()), size, TClientFile::Normal};
        // Self is decided before critical, so a --self file that a --critical pattern also matches
        // is still listed as Self.
        if (relative == options_.selfName) {
            if (size > kMaxSelfSize) {
                Problem(relative, Tr("is %1 bytes; the launcher takes sizes below 2 GiB only", {std::to_string(size)}));
                return;
            }
            file.role = TClientFile::Self;
        } else if (MatchesAny(options_.critical, relative)) {
            file.role = TClientFile::Critical;
        }
        result_.files.push_back(std::move(file));
    }

    void Problem(const std::string& path, const std::string& why) {
        result_.problems.push_back(PrintablePath(path) + ": " + why);
    }

    const TScanOptions& options_;
    const std::string root_;
    TScanResult& result_;
};

// The release folder must not hold the client folder, or be it: its
// archives would turn up as client files on the next build.
bool ReleaseHoldsClient(const TScanOptions& options) {
    std::error_code error;
    // Climbs from the resolved client folder to its root, testing each ancestor: client
    // /srv/game/client and release /srv/game match at the second step. A failed canonical leaves
    // the loop unrun and returns false.
    for (fs::path dir = fs::canonical(FsPath(options.clientDir), error); !error; dir = dir.parent_path()) {
        if (SameFolder(dir, options.releaseDir)) return true;
        if (dir == dir.root_path()) break;
    }
    return false;
}

std::string LowerAscii(std::string text) {
    // Only A to Z are folded; bytes outside ASCII compare as they are.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Windows keeps one file for names that differ only in letter case, so the
// launcher would overwrite one with the other on every run.
void FindCaseClashes(TScanResult& result) {
    std::map<std::string, const TClientFile*> seen;
    for (const TClientFile& file : result.files) {
        // The files are sorted first, so the first name in that order is kept and each later one
        // is reported against it: of "Data/a" and "data/a", the latter is reported. The map holds
        // pointers into files, which must not change during the loop.
        const auto [it, added] = seen.emplace(LowerAscii(file.manifestPath), &file);
        if (!added) {
            result.problems.push_back(PrintablePath(file.relative) + ": " +
                                      Tr("differs only in letter case from %1, which Windows takes for the same file",
                                         {PrintablePath(it->second->relative)}));
        }
    }
}

}  // namespace

bool MatchesAny(const std::vector<std::string>& patterns, const std::string& path) {
    // An empty pattern list matches no path.
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return MatchesPattern(pattern, path); });
}

TScanResult ScanClient(const TScanOptions& options) {
    TScanResult result;
    if (!fs::is_directory(FsPath(options.clientDir))) {
        result.problems.push_back(options.clientDir + ": " + Tr("is not a folder"));
        return result;
    }
    if (ReleaseHoldsClient(options)) {
        result.problems.push_back(options.releaseDir + ": " +
                                  Tr("the release folder must not be the client folder or hold it"));
        return result;
    }
    const std::string& self = options.selfName;
    if (!self.empty() && !IsPlainName(self)) {
        result.problems.push_back("--self " + PrintablePath(self) +
                                  ": " +
                                  Tr("must name a file directly in the client folder, with letters, digits and "
                                     "\"._-+~\" only, as the self-update script uses the name unquoted"));
        return result;
    }

    std::error_code error;
    // This resolved root is what LinksInside compares link targets against.
    std::string root = PathText(fs::canonical(FsPath(options.clientDir), error));
    if (error) {
        result.problems.push_back(options.clientDir + ": " + Tr("cannot be read: %1", {error.message()}));
        return result;
    }
    // Walks the folder as given rather than its resolved form, so the paths kept for reading keep
    // the operator's spelling.
    TClientWalk(options, std::move(root), result).Walk(FsPath(options.clientDir), "");
    // Gives an order that does not depend on the order of the directory listing, and lets
    // FindCaseClashes keep the first name seen.
    std::sort(result.files.begin(), result.files.end(),
              [](const TClientFile& a, const TClientFile& b) { return a.manifestPath < b.manifestPath; });
    FindCaseClashes(result);

    // Tells a --self name hidden by an --exclude pattern apart from one that is simply absent.
    if (!self.empty() && std::none_of(result.files.begin(), result.files.end(),
                                      [](const TClientFile& file) { return file.role == TClientFile::Self; })) {
        result.problems.push_back("--self " + self + ": " +
                                  (MatchesAny(options.exclude, self) ? Tr("is excluded by an --exclude pattern")
                                                                     : Tr("no such file in the client folder")));
    }
    return result;
}

}  // namespace quarnel
