#include "publish/PathRules.h"

#include <cstdio>

#include "release/ClientFolder.h"
#include "release/ManifestPath.h"
#include "text/Translate.h"

namespace quarnel {

namespace {

bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

std::string HexByte(const char* format, char c) {
    char text[8];
    std::snprintf(text, sizeof text, format, static_cast<unsigned char>(c));
    return text;
}

}  // namespace

std::string PathProblem(std::string_view relative) {
    for (const char c : relative) {
        // The reader ends lines at LF, drops CR, cuts at 0x1A and trims every
        // byte up to 0x20; none of them can stand in a path it gets back whole.
        if (IsControl(c)) return Tr("holds the control byte %1, which the manifest cannot carry", {HexByte("0x%02X", c)});
        if (c == '|') return Tr("holds \"|\", the manifest's field separator");
        if (c == '\\') return Tr("holds \"\\\", which the launcher takes for a folder separator");
    }
    if (relative.starts_with(' ') || relative.ends_with(' '))
        return Tr("begins or ends with a blank, which the manifest reader trims away");
    // The launcher keeps its settings, its manifest, its log and its run's
    // files in the client folder and takes no release file of those names;
    // on the server, the archive of a client file files.lst would also be
    // the manifest itself.
    if (IsLauncherFile(relative.substr(0, relative.find('/'))))
        return Tr("has the name of one of the launcher's own files in the client folder (exclude it)");
    try {
        LocalPath("/", ManifestPathOf(relative));
    } catch (const EUnsafePath&) {
        return Tr("is a path the launcher refuses (a drive letter, or an empty, \".\" or \"..\" part)");
    }
    return {};
}

std::string PrintablePath(std::string_view path) {
    std::string text;
    for (const char c : path) text += IsControl(c) ? HexByte("\\x%02X", c) : std::string(1, c);
    return text;
}

}  // namespace quarnel
