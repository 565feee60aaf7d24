// The program's own names in a folder it works in (its log, its lock, its
// staging folder and what waits there): whatever else stands under such a
// name is never followed. A symbolic link, or a file where a folder belongs
// and the other way round, is removed and the name made anew; a FIFO, device
// or socket is refused, never opened so that it could block.
#pragma once

#include <string>

#include "platform/Exceptions.h"
#include "platform/FileHandle.h"

namespace quarnel {

enum class TOwnFileUse {
    Read,      // read an existing file; a closed handle when there is none
    Append,    // read, and write at the end, creating the file when missing
    Lock,      // read and write, creating the file when missing; on Windows no one else may open it
    Continue,  // write anywhere, creating the file when missing and keeping what it holds
    Replace,   // write, creating the file or emptying it
};

// The file is held by another process that shares it with no one: on
// Windows, another run's lock.
class EOwnFileBusy : public EInOutError {
public:
    using EInOutError::EInOutError;
};

// Opens the regular file path for use; raises EInOutError naming the cause
// when it cannot (EOwnFileBusy for a lock another run holds).
FileHandle OpenOwnFile(const std::string& path, TOwnFileUse use);
// Raises EInOutError naming path when a FIFO, device or socket stands there,
// which an open or a read could wait on forever; looks without opening it.
// Nothing for a regular file, a folder or no file at all.
void RefuseSpecialFile(const std::string& path);
// Makes path a folder, its parent existing; raises EInOutError naming the
// cause when it cannot.
void MakeOwnFolder(const std::string& path);

}  // namespace quarnel
