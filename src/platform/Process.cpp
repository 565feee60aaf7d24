#include "platform/Process.h"

#include <filesystem>

namespace quarnel {

std::string ProcessExecutableLink(int pid) {
    return "/proc/" + std::to_string(pid) + "/exe";
}

std::string ProcessExecutable(int pid) {
    std::error_code error;
    return std::filesystem::read_symlink(ProcessExecutableLink(pid), error).string();
}

}  // namespace quarnel
