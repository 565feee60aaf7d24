#include "platform/Process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>

#include "platform/Exceptions.h"
#include "platform/FileHandle.h"

namespace quarnel {

namespace {

// What the starting process tells through the pipe before it ends: which
// step failed and its errno. Nothing at all when the program runs.
struct TStartFailure {
    enum TStep : int { Fork, ChangeFolder, Execute } step;
    int error;
};

// Async-signal-safe: a child of a threaded process may make no other calls.
[[noreturn]] void Report(int pipe, TStartFailure::TStep step) {
    const TStartFailure failure{step, errno};
    while (::write(pipe, &failure, sizeof failure) < 0 && errno == EINTR) continue;
    ::_exit(127);
}

}  // namespace

void StartDetached(const std::string& folder, const std::vector<std::string>& argv) {
    if (argv.empty()) throw EInvalidOperation("No program to start");
    // Everything the children need is made before the fork.
    std::vector<std::string> words = argv;
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    sigset_t noSignals;
    sigemptyset(&noSignals);

    // The write end closes when the program is executed, so a read that ends
    // without a report means it runs.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw EInOutError("Cannot start \"" + argv[0] + "\". " + SysErrorMessage(errno));
    FileHandle reader(ends[0]);
    FileHandle writer(ends[1]);

    // The child starts the program in a new session from a child of its own
    // and ends at once, so the program is nobody's child here and the wait
    // below is short.
    const pid_t child = ::fork();
    if (child < 0) throw EInOutError("Cannot start \"" + argv[0] + "\". " + SysErrorMessage(errno));
    if (child == 0) {
        const int pipe = writer.Get();
        if (::setsid() < 0) Report(pipe, TStartFailure::Fork);
        const pid_t grandchild = ::fork();
        if (grandchild < 0) Report(pipe, TStartFailure::Fork);
        if (grandchild > 0) ::_exit(0);
        if (::chdir(folder.c_str()) != 0) Report(pipe, TStartFailure::ChangeFolder);
        // The forking thread's blocked signals and any descriptor a library
        // opened without O_CLOEXEC are no business of the program; the pipe
        // goes at the exec by itself.
        ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
        if (pipe != 3 && ::dup3(pipe, 3, O_CLOEXEC) < 0) Report(pipe, TStartFailure::Execute);
        ::close_range(4, ~0U, 0);
        ::execv(pointers[0], pointers.data());
        Report(3, TStartFailure::Execute);
    }
    writer.Reset();
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) continue;

    TStartFailure failure{};
    ssize_t got;
    while ((got = ::read(reader.Get(), &failure, sizeof failure)) < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof failure)) return;
    if (failure.step == TStartFailure::ChangeFolder)
        throw EInOutError("Cannot change the current folder to \"" + folder + "\". " + SysErrorMessage(failure.error));
    throw EInOutError("Cannot start \"" + argv[0] + "\". " + SysErrorMessage(failure.error));
}

std::string ProcessExecutableLink(int pid) {
    return "/proc/" + std::to_string(pid) + "/exe";
}

std::string ProcessExecutable(int pid) {
    std::error_code error;
    return std::filesystem::read_symlink(ProcessExecutableLink(pid), error).string();
}

}  // namespace quarnel
