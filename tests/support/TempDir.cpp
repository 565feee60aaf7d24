/*
 * Manages a throwaway folder under the system temp path, deleted with its contents when the object
 * goes. Names are UTF-8 with "/" and converted through FsPath both ways. CurrentDir switches the
 * process's working folder for a scope and switches back.
 */
#include "support/TempDir.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/FsPath.h"
#include "platform/StagedFile.h"

namespace quarnel::test {

TempDir::TempDir() {
    // A name of this process's own, created only if nobody has it yet.
    for (int attempt = 0; attempt < 100; ++attempt) {
        path_ = std::filesystem::temp_directory_path() /
                std::filesystem::path(TStagedFile::UniqueName("quarnel-test-"));
        std::error_code error;
        if (std::filesystem::create_directory(path_, error)) return;
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Errors are dropped because a destructor must not throw, so a folder that cannot be removed
    // stays behind.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::operator/(const std::string& name) const {
    return PathText(path_ / FsPath(name));
}

void TempDir::Write(const std::string& name, const std::string& content) const {
    const auto file = path_ / FsPath(name);
    // Missing parent folders are created, so names like "a/b/c" work.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    // Checked after the write, so an open or write failure both end in an exception.
    if (!out) throw std::runtime_error("cannot write " + PathText(file));
}

std::string TempDir::Read(const std::string& name) const {
    std::ifstream in(path_ / FsPath(name), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + PathText(path_ / FsPath(name)));
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> TempDir::Files() const {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_))
        if (!entry.is_directory()) files.push_back(PathText(std::filesystem::relative(entry.path(), path_)));
    std::sort(files.begin(), files.end());
    return files;
}

// The previous folder is saved before switching, so the destructor can go back to it.
CurrentDir::CurrentDir(const std::filesystem::path& path) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
}

CurrentDir::~CurrentDir() {
    std::error_code ignored;
    // Restore errors are ignored, as in TempDir's destructor.
    std::filesystem::current_path(previous_, ignored);
}

}  // namespace quarnel::test
