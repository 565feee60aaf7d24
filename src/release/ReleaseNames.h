// The names a release is published under on the update server, and how its
// clients introduce themselves there.
#pragma once

namespace quarnel {

// The compressed manifest at the server's base address.
inline constexpr const char* kManifestArchiveName = "files.lst.bz2";
// Its detached signature, beside it (see Signature.h).
inline constexpr const char* kSignatureName = "files.lst.bz2.sig";
// Every client file's archive is its path with this appended (ArchivePath).
inline constexpr const char* kArchiveSuffix = ".bz2";
// What the launcher and the publish tool send as their HTTP user agent.
inline constexpr const char* kUserAgent = "Quarnel Updater";

}  // namespace quarnel
