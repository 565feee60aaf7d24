#include "platform/Shortcut.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/FileSys.h"

namespace quarnel {

namespace {

// A value of a desktop entry: backslashes and line ends escaped.
std::string EntryValue(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

// The program as one quoted argument of Exec: inside the quotes ", `, $ and
// \ take a backslash, % is doubled, and the whole is escaped as a value.
std::string ExecArgument(const std::string& path) {
    std::string quoted = "\"";
    for (const char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        else if (c == '%')
            quoted += '%';
        quoted += c;
    }
    return EntryValue(quoted + "\"");
}

// Where the user's own menu entries go, as the XDG base directories have it:
// a relative XDG_DATA_HOME is to be ignored.
std::string ApplicationsDirectory() {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base = data != nullptr && data[0] == '/' ? std::string(data) : HomeDirectory() + "/.local/share";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/applications";
}

}  // namespace

std::string DesktopDirectory() {
    const std::string home = HomeDirectory();
    std::ifstream dirs(home + "/.config/user-dirs.dirs");
    const std::string key = "XDG_DESKTOP_DIR=\"";
    for (std::string line; std::getline(dirs, line);) {
        if (line.compare(0, key.size(), key) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
        // The file allows only paths relative to the home folder or absolute ones.
        if (!value.empty() && value.front() == '/') {
            while (value.size() > 1 && value.back() == '/') value.pop_back();
            return value;
        }
    }
    return home + "/Desktop";
}

void CreateDesktopShortcut(const std::string& name, const std::string& folder, const std::string& description,
                           const std::string& icon) {
    if (name.empty()) return;
    const std::string program = ProgramPath();
    std::string directory = DesktopDirectory();
    if (!DirectoryExists(directory)) {
        directory = ApplicationsDirectory();
        if (!ForceDirectories(directory)) return;
    }
    const std::string path = directory + "/" + name + ".desktop";
    {
        std::ofstream entry(path, std::ios::binary | std::ios::trunc);
        entry << "[Desktop Entry]\n"
              << "Type=Application\n"
              << "Name=" << EntryValue(name) << "\n"
              << "Comment=" << EntryValue(description) << "\n"
              << "Exec=" << ExecArgument(program) << "\n"
              << "Path=" << EntryValue(folder) << "\n"
              << "Icon=" << EntryValue(icon) << "\n"
              << "Terminal=false\n";
        if (!entry) return;
    }
    ::chmod(path.c_str(), 0755);
}

}  // namespace quarnel
