/*
 * On POSIX, errors come from errno and their text from strerror.
 */
#include "platform/Exceptions.h"

#include <cerrno>
#include <cstring>

namespace quarnel {

int LastError() {
    return errno;
}

std::string SysErrorMessage(int error) {
    return std::strerror(error);
}

}  // namespace quarnel
