// Files and folders as the rest of the program sees them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/FileHandle.h"
#include "platform/PathText.h"

#ifdef _WIN32
// Our functions of these names, not the macros of the system's header that a
// library's header (curl's, the HTTP server's) may have brought in before.
#undef CopyFile
#undef CreateDirectory
#undef DeleteFile
#endif

namespace quarnel {

// The process's current folder, without a trailing "/".
std::string GetCurrentDir();
// Makes path the process's current folder; raises EInOutError when it cannot.
void SetCurrentDir(const std::string& path);
// The full path of the running program's executable, symbolic links
// resolved; empty when the system cannot tell.
std::string ProgramPath();
// True for an existing file that is not a folder.
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// True for an existing file that is owned by root and that no one else may
// write: one the system's administrator put in place.
bool IsSystemFile(const std::string& path);
// True when this process may write the existing file path; for a folder,
// when it may create files in it.
bool FileWritable(const std::string& path);
// The bytes this process may still write on the disk that holds folder;
// raises EInOutError, with the system's reason, when the system cannot tell.
int64_t DiskFreeBytes(const std::string& folder);
// A file's size in bytes, or -1 when it cannot be read.
int64_t FileSize(const std::string& path);
// Creates the folder with all missing parents; false when it cannot.
bool ForceDirectories(const std::string& path);
// Removes the folder path when it is empty; false, with LastError() set, when
// it is not or cannot be removed.
bool DeleteEmptyDirectory(const std::string& path);
// Deletes the folder with everything in it, if it is a folder; symbolic
// links inside are removed, never followed. Failures are ignored.
void DeleteDirectory(const std::string& path);
// Creates the one folder path, whose parent exists; false, with LastError()
// set, when it cannot or path exists already.
bool CreateDirectory(const std::string& path);
// The file path names once its links are resolved; empty when it cannot be told.
std::string RealPath(const std::string& path);
// Gives the file staged the owner and permission bits of the regular file
// original; false when original is no regular file or they cannot be given.
bool TakeOwnerAndMode(TNativeFile staged, TNativeFile original);
// The user's home folder without a trailing "/".
std::string HomeDirectory();
// The folder of the system's hosts file, with a trailing separator.
std::string SystemHostsDir();
// Gives the staged content of destination the permissions it is to be
// installed with: a replaced file keeps its own, and a new one is executable
// where it may be read when it is a program (an ELF image or a script), as the
// manifest carries no modes and a game's programs must start.
void GiveInstalledMode(TNativeFile staged, const std::string& destination);
// How many files (sockets included) this process may hold open at once.
int64_t OpenFilesAllowed();
// Copies a file's bytes, replacing target if it exists; false when it cannot.
bool CopyFile(const std::string& source, const std::string& target);
// Both false when the system refuses. A rename replaces an existing to.
bool DeleteFile(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);
// The same rename in the shape of std::rename, so that a test can stand in:
// 0, or -1 with LastError() set.
int RenameOver(const char* from, const char* to);

}  // namespace quarnel
