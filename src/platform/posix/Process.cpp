#include "platform/Process.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>

#include "platform/Exceptions.h"
#include "platform/FileHandle.h"
#include "platform/FileIO.h"
#include "platform/FileSys.h"

extern char** environ;

namespace quarnel {

namespace {

// A Windows program starts with the "MZ" of its DOS header.
bool IsWindowsProgram(const std::string& path) {
    const FileHandle file = OpenFile(path, TOpenMode::Read);
    char magic[2] = {};
    return file && ReadFull(file.Get(), magic, 2) == 2 && magic[0] == 'M' && magic[1] == 'Z';
}

// The first executable file of that name in a folder of PATH; empty if none.
std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "";
    while (!folders.empty()) {
        const size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
        if (folder.empty()) continue;
        const std::string candidate = std::string(folder) + "/" + name;
        if (FileExists(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}


TStartCause CauseOf(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return TStartCause::Missing;
        case ENOEXEC:
            return TStartCause::Unrunnable;
        case EACCES:
        case EPERM:
            return TStartCause::NotPermitted;
        default:
            return TStartCause::Other;
    }
}

[[noreturn]] void FailToStart(const std::string& program, int error) {
    throw EStartError("Cannot start \"" + program + "\". " + SysErrorMessage(error), program, CauseOf(error), error);
}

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

class TSpawnActions {
public:
    TSpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~TSpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    TSpawnActions(const TSpawnActions&) = delete;
    TSpawnActions& operator=(const TSpawnActions&) = delete;
    posix_spawn_file_actions_t* Get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class TSpawnAttributes {
public:
    TSpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
    ~TSpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    TSpawnAttributes(const TSpawnAttributes&) = delete;
    TSpawnAttributes& operator=(const TSpawnAttributes&) = delete;
    posix_spawnattr_t* Get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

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
    if (::pipe2(ends, O_CLOEXEC) != 0) FailToStart(argv[0], errno);
    FileHandle reader(ends[0]);
    FileHandle writer(ends[1]);

    // The child starts the program in a new session from a child of its own
    // and ends at once, so the program is nobody's child here and the wait
    // below is short.
    const pid_t child = ::fork();
    if (child < 0) FailToStart(argv[0], errno);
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
    if (failure.step == TStartFailure::ChangeFolder) {
        // A folder that is not there leaves the program missing too; any
        // other failure is the folder's, not the program's.
        const TStartCause cause = CauseOf(failure.error) == TStartCause::Missing ? TStartCause::Missing
                                                                                  : TStartCause::Other;
        throw EStartError("Cannot change the current folder to \"" + folder + "\". " + SysErrorMessage(failure.error),
                          argv[0], cause, failure.error);
    }
    FailToStart(argv[0], failure.error);
}

std::string ProcessExecutableLink(int pid) {
    return "/proc/" + std::to_string(pid) + "/exe";
}

std::string ProcessExecutable(int pid) {
    std::error_code error;
    return std::filesystem::read_symlink(ProcessExecutableLink(pid), error).string();
}

int RunWithInput(const std::vector<std::string>& command, std::string_view input, std::string* output) {
    if (command.empty()) throw EInvalidOperation("No program to start");
    const auto fail = [&command](int error) { FailToStart(command[0], error); };

    // The input waits whole in an anonymous file rather than a pipe: the
    // program reads it at its own pace, and one that ends without reading
    // it leaves nobody writing into a closed pipe.
    const FileHandle in(::memfd_create("quarnel-input", MFD_CLOEXEC));
    if (!in) fail(errno);
    if (!WriteAll(in.Get(), input) || ::lseek(in.Get(), 0, SEEK_SET) != 0) fail(errno);
    // What it says likewise, read once it has ended.
    FileHandle said;
    if (output != nullptr) {
        said = FileHandle(::memfd_create("quarnel-output", MFD_CLOEXEC));
        if (!said) fail(errno);
    }

    TSpawnActions actions;
    TSpawnAttributes attributes;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The calling thread's blocked signals, the handlers this process set
    // and any descriptor a library left open are no business of the program.
    int error = ::posix_spawn_file_actions_adddup2(actions.Get(), in.Get(), STDIN_FILENO);
    if (error == 0 && said) error = ::posix_spawn_file_actions_adddup2(actions.Get(), said.Get(), STDOUT_FILENO);
    if (error == 0 && said) error = ::posix_spawn_file_actions_adddup2(actions.Get(), said.Get(), STDERR_FILENO);
    if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(actions.Get(), STDERR_FILENO + 1);
    if (error == 0) error = ::posix_spawnattr_setsigmask(attributes.Get(), &none);
    if (error == 0) error = ::posix_spawnattr_setsigdefault(attributes.Get(), &all);
    if (error == 0)
        error = ::posix_spawnattr_setflags(attributes.Get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (error != 0) fail(error);

    std::vector<std::string> arguments = command;
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    error = ::posix_spawnp(&child, argv[0], actions.Get(), attributes.Get(), argv.data(), environ);
    if (error != 0) fail(error);

    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) throw EInOutError("Cannot wait for \"" + command[0] + "\". " + SysErrorMessage(errno));
    }
    if (said) output->clear();
    if (said && (::lseek(said.Get(), 0, SEEK_SET) != 0 || !ReadAll(said.Get(), *output)))
        throw EInOutError("Cannot read what \"" + command[0] + "\" wrote. " + SysErrorMessage(errno));
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

std::string ReadStandardInput() {
    const auto fail = [] { throw EInOutError("Cannot read the standard input. " + SysErrorMessage(errno)); };
    const FileHandle in(::dup(STDIN_FILENO));
    if (!in) fail();
    std::string content;
    if (!ReadAll(in.Get(), content)) fail();
    return content;
}

void RunProgram(const std::string& path, const std::vector<std::string>& arguments) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::vector<std::string> argv;
    bool withoutWine = false;
    if (path.ends_with(".sh")) {
        // The shell would start and end quietly on a script that is not there.
        if (DirectoryExists(folder) && !FileExists(path)) FailToStart(path, ENOENT);
        argv.push_back("/bin/sh");
    } else if (IsWindowsProgram(path)) {
        const std::string wine = FindOnPath("wine");
        if (!wine.empty()) argv.push_back(wine);
        withoutWine = wine.empty();
    }
    argv.push_back(path);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    try {
        StartDetached(folder, argv);
    } catch (const EStartError& error) {
        // A Windows program copied over usually lacks the execute bit, which
        // wine would not have needed.
        if (!withoutWine || error.Cause() != TStartCause::NotPermitted) throw;
        throw EStartError(error.what(), path, TStartCause::Unrunnable, error.Error());
    }
}

int CurrentProcessId() {
    return ::getpid();
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return {argv + std::min(argc, 1), argv + argc};
}

bool StandardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

bool StandardOutputIsTerminal() {
    return ::isatty(STDOUT_FILENO) != 0;
}

}  // namespace quarnel
