/*
 * Tests for starting a program detached in a given folder and for running a program with input
 * while capturing its output. StartDetached either starts the program or throws EStartError with a
 * message, the program, a cause and an errno value. RunWithInput returns the exit status and fills
 * a string with the program's output. ProcessCase builds a temp folder holding a FIFO and three
 * scripts. A started script writes its report into the FIFO, so reading it blocks until that
 * program has run and closed it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/Exceptions.h"
#include "platform/Process.h"
#include "support/TempDir.h"

using namespace quarnel;
using namespace quarnel::test;
namespace fs = std::filesystem;

namespace {

// A folder with programs in it and a FIFO through which a started program
// reports: reading it waits for the program, with no polling.
struct ProcessCase {
    TempDir dir;
    // Path of the FIFO that the report script writes to and that Report reads from.
    std::string fifo = dir / "report";
    // The test process's own folder at setup, so that each test can check that starting a program
    // never moves it.
    const fs::path before = fs::current_path();

    ProcessCase() {
        // EXPECT rather than ASSERT keeps the constructor going, so a failed mkfifo shows up later
        // as a failing test.
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        fs::create_directory(dir.Path() / "sub");
        // The report script prints its working folder, then each argument in brackets, all
        // redirected into "$1". The FIFO path passed as the first word therefore appears as the
        // first bracketed line, and an empty argument appears as "[]".
        Program("sub/report", "#!/bin/sh\n{ pwd; for w in \"$@\"; do echo \"[$w]\"; done; } > \"$1\"\n", 0755);
        // A valid script whose mode 0644 has no execute bit, so starting it must fail with EACCES.
        Program("sub/plain", "#!/bin/sh\n", 0644);
        // Has execute bits but is plain text with no interpreter line; the cases below expect
        // ENOEXEC for it.
        Program("sub/noformat", "just text\n", 0755);
    }
    // Writes the text, then sets the mode, so the file ends with exactly the given permissions
    // however Write created it.
    void Program(const std::string& name, const std::string& text, mode_t mode) const {
        dir.Write(name, text);
        ::chmod((dir / name).c_str(), mode);
    }
    std::string Report() const {
        // Opening a FIFO for reading blocks until a writer opens it, and reading to the end waits
        // until that writer closes. Call this only after starting a program that writes the FIFO,
        // or it never returns.
        std::ifstream in(fifo);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

}  // namespace

TEST(StartDetached, RunsTheProgramWithItsWordsInItsFolder) {
    ProcessCase c;
    // The first word is the program itself and the rest become $1 onward. The words include a
    // blank-containing one, an empty one and one that looks like an option, to check that each
    // reaches the program unsplit and unchanged.
    StartDetached(c.dir / "sub", {c.dir / "sub/report", c.fifo, "two words", "", "-x"});
    // The folder from pwd comes first, then one bracketed line per word after the program.
    EXPECT_EQ(c.Report(), c.dir / "sub" + "\n[" + c.fifo + "]\n[two words]\n[]\n[-x]\n");
    EXPECT_EQ(fs::current_path(), c.before) << "only the program's folder changes";
}

TEST(StartDetached, AProgramThatCannotRunIsReportedWithItsCause) {
    ProcessCase c;
    const std::string sub = c.dir / "sub";
    // Each failing start: the folder to run in, the program, the exact message, and the cause and
    // errno it must carry. A folder given as the program fails like a file without execute
    // permission. A missing folder and a folder path that is a regular file both count as Missing,
    // with their own errno values.
    const struct {
        std::string folder, program, message;
        TStartCause cause;
        int error;
    } cases[] = {
        {sub, sub + "/absent", "Cannot start \"" + sub + "/absent\". No such file or directory", TStartCause::Missing,
         ENOENT},
        {sub, sub + "/plain", "Cannot start \"" + sub + "/plain\". Permission denied", TStartCause::NotPermitted,
         EACCES},
        {sub, sub + "/noformat", "Cannot start \"" + sub + "/noformat\". Exec format error", TStartCause::Unrunnable,
         ENOEXEC},
        {sub, sub, "Cannot start \"" + sub + "\". Permission denied", TStartCause::NotPermitted, EACCES},
        {c.dir / "missing", sub + "/report",
         "Cannot change the current folder to \"" + c.dir / "missing" + "\". No such file or directory",
         TStartCause::Missing, ENOENT},
        // A folder that is a file: not there as a folder either.
        {sub + "/plain", sub + "/report",
         "Cannot change the current folder to \"" + sub + "/plain\". Not a directory", TStartCause::Missing, ENOTDIR},
    };
    // Only EStartError is caught, so a start that throws anything else fails the test.
    for (const auto& k : cases) {
        try {
            // The FIFO is passed, but the program never runs, so nothing opens it and Report is
            // not called here.
            StartDetached(k.folder, {k.program, c.fifo});
            ADD_FAILURE() << k.program << " started";
        } catch (const EStartError& error) {
            EXPECT_EQ(error.Message(), k.message);
            EXPECT_EQ(error.Program(), k.program);
            EXPECT_EQ(error.Cause(), k.cause) << k.message;
            EXPECT_EQ(error.Error(), k.error) << k.message;
        }
        // Even a failed change of folder must leave this process's current folder as it was.
        EXPECT_EQ(fs::current_path(), c.before);
    }
    // An empty word list names no program at all and is refused as a wrong call, not as a failed
    // start.
    EXPECT_THROW(StartDetached(sub, {}), EInvalidOperation);
}

TEST(RunWithInput, KeepsWhatTheProgramSaysWhenAskedTo) {
    // Each script is run by /bin/sh -c with "in\n" on its input, paired with the expected status
    // and combined output.
    const struct {
        const char* script;
        int status;
        std::string output;  // standard output and error, in the order written
    } cases[] = {
        {"cat; echo err >&2; echo out; exit 3", 3, "in\nerr\nout\n"},
        {"echo said; kill -TERM $$", 128 + SIGTERM, "said\n"},
        {"exit 0", 0, ""},
    };
    for (const auto& c : cases) {
        // Starting with leftover text checks that the output is replaced, not appended to.
        std::string output = "left from before ";
        // The first script copies its input with cat, then writes to stderr and stdout in turn;
        // the expected text shows both streams reach one buffer in write order. A script that
        // kills itself with SIGTERM reports 128 plus the signal number.
        EXPECT_EQ(RunWithInput({"/bin/sh", "-c", c.script}, "in\n", &output), c.status) << c.script;
        EXPECT_EQ(output, c.output) << c.script;
    }
    std::string output;
    // A program that cannot be found throws EInOutError here, not the EStartError that
    // StartDetached uses.
    EXPECT_THROW(RunWithInput({"/nonexistent/program"}, "", &output), EInOutError);
}
