/*
 * Checks where CreateDesktopShortcut writes its desktop entry and what the entry holds. Each test
 * points HOME at a fresh TempDir, and XDG_DATA_HOME where needed, through ScopedVariable, so the
 * function sees a home of the test's making and the real variables come back at the end. The first
 * test walks the choice between a Desktop folder and the applications folder under the data home.
 * The second makes that folder impossible to create. The third feeds values that need escaping
 * and, when desktop-file-validate is installed, has the tool check the written file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileIO.h"
#include "platform/FileSys.h"
#include "platform/Shortcut.h"
#include "support/TempDir.h"

using namespace quarnel;
using namespace quarnel::test;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable, or removes it for nullopt, until the end of
// the scope.
class ScopedVariable {
public:
    // The old value is read before Set so the destructor can put it back; a variable that was
    // unset leaves saved_ empty and is unset again at the end. The name pointer is kept, not
    // copied, so it must outlive the object; every use here passes a literal.
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        Set(value);
    }
    ~ScopedVariable() { Set(saved_); }
    // Copying is deleted so the saved value is restored exactly once.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void Set(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name_, value->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    const char* name_;
    std::optional<std::string> saved_;
};

// A failed read is reported as a non-fatal failure naming the path, and the test goes on.
std::string Entry(const std::string& path) {
    std::string text;
    EXPECT_EQ(ReadWholeFile(path, text), 0) << path;
    return text;
}

}  // namespace

TEST(DesktopShortcut, GoesToTheDesktopOrElseToTheApplicationsMenu) {
    struct Case {
        const char* what;
        bool desktop;
        std::optional<std::string> dataHome;  // relative to the home folder when not absolute
        bool absolute;
        const char* expected;                 // the entry's folder below home
    };
    // Only an absolute XDG_DATA_HOME is used. A missing, empty or relative one falls back to
    // .local/share/applications under HOME, and a trailing slash still yields data/applications.
    const Case cases[] = {
        {"a desktop folder", true, "data", true, "Desktop"},
        {"no desktop, XDG_DATA_HOME with a trailing slash", false, "data/", true, "data/applications"},
        {"no desktop, no XDG_DATA_HOME", false, std::nullopt, false, ".local/share/applications"},
        {"no desktop, an empty XDG_DATA_HOME", false, "", false, ".local/share/applications"},
        {"no desktop, a relative XDG_DATA_HOME", false, "data", false, ".local/share/applications"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir home;
        if (c.desktop) fs::create_directory(home.Path() / "Desktop");
        const ScopedVariable homeVariable("HOME", home.Path().string());
        // In absolute cases the value is joined to the TempDir; otherwise the case's value goes in
        // as is, and nullopt unsets the variable.
        const ScopedVariable dataVariable(
            "XDG_DATA_HOME", c.dataHome && c.absolute ? std::optional(home / *c.dataHome) : c.dataHome);

        CreateDesktopShortcut("Quarnel", "/games/quarnel", "Quarnel", "/usr/lib/quarnel/assets/quarnel.png");

        const std::string expected = std::string(c.expected) + "/Quarnel.desktop";
        // The entry must be the only file made, so no case may also write into the other folder.
        ASSERT_EQ(home.Files(), std::vector<std::string>{expected});
        EXPECT_NE(Entry(home / expected).find("\nIcon=/usr/lib/quarnel/assets/quarnel.png\n"), std::string::npos);
        // The written entry must carry the owner's execute bit.
        EXPECT_NE(fs::status(home.Path() / expected).permissions() & fs::perms::owner_exec, fs::perms::none);
    }
}

TEST(DesktopShortcut, AFolderThatCannotBeMadeLeavesNoEntry) {
    TempDir home;
    // A file where the applications folder's parent would be.
    home.Write("data", "");
    const ScopedVariable homeVariable("HOME", home.Path().string());
    // With no Desktop folder the function must go for data/applications, which cannot be made
    // below a file.
    const ScopedVariable dataVariable("XDG_DATA_HOME", home / "data");
    CreateDesktopShortcut("Quarnel", "/games/quarnel", "Quarnel", "/icon.png");
    // The call must return without throwing and leave nothing but the blocking file.
    EXPECT_EQ(home.Files(), std::vector<std::string>{"data"});
}

// Values with what a desktop entry must escape still make a valid entry.
TEST(DesktopShortcut, EscapesItsValuesIntoAValidEntry) {
    TempDir home;
    fs::create_directory(home.Path() / "Desktop");
    const ScopedVariable homeVariable("HOME", home.Path().string());
    // The second argument holds a backslash and a dollar sign, the comment a newline and the icon
    // a backslash; the name's space is kept in the file name.
    CreateDesktopShortcut("Quarnel Online", "/games/a\\b $c", "line one\nline two", "/icons/q\\uarnel.png");
    const std::string path = home / "Desktop/Quarnel Online.desktop";
    const std::string text = Entry(path);
    // rfind from position 0 only matches at the start, so the entry must open with exactly these
    // three lines.
    EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\nName=Quarnel Online\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nComment=line one\\nline two\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nPath=/games/a\\\\b $c\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=/icons/q\\\\uarnel.png\n"), std::string::npos) << text;
    // Exec is the running program's path in double quotes; the second argument lands in Path, not
    // Exec.
    EXPECT_NE(text.find("\nExec=\"" + ProgramPath() + "\"\n"), std::string::npos) << text;

    // The skip comes after the text checks, so those still count where the tool is missing.
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) GTEST_SKIP() << "no desktop-file-validate";
    const std::string report = home / "report";
    // Both paths are single-quoted for the shell. The report is read back so its text shows on
    // failure, and neither the exit status nor the words error or warning in it may signal a
    // problem.
    const int status = std::system(("desktop-file-validate '" + path + "' >'" + report + "' 2>&1").c_str());
    const std::string said = Entry(report);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said.find("error"), std::string::npos) << said;
    EXPECT_EQ(said.find("warning"), std::string::npos) << said;
}
