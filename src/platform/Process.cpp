/*
 * Starts a program with a given standard input and waits for its exit status, and reads this
 * process's own standard input whole. RunWithInput writes the input to an anonymous memory file,
 * sets up spawn actions and attributes through small wrappers that init and destroy them, spawns
 * the program found by PATH lookup and waits for it to end.
 */
#include "platform/Process.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Exceptions.h"
#include "platform/FileHandle.h"

extern char** environ;

namespace quarnel {

namespace {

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

int RunWithInput(const std::vector<std::string>& command, std::string_view input) {
    // An empty command has no program name to spawn.
    if (command.empty()) throw EInvalidOperation("No program to start");
    const auto fail = [&command](int error) {
        throw EInOutError("Cannot start \"" + command[0] + "\". " + SysErrorMessage(error));
    };

    // The input waits whole in an anonymous file rather than a pipe: the
    // program reads it at its own pace, and one that ends without reading
    // it leaves nobody writing into a closed pipe.
    const FileHandle in(::memfd_create("quarnel-input", MFD_CLOEXEC));
    if (!in) fail(errno);
    // The position goes back to the start, as the child's standard input is a duplicate sharing
    // it.
    if (!in.WriteAll(input) || ::lseek(in.Get(), 0, SEEK_SET) != 0) fail(errno);

    TSpawnActions actions;
    TSpawnAttributes attributes;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The calling thread's blocked signals, the handlers this process set
    // and any descriptor a library left open are no business of the program.
    int error = ::posix_spawn_file_actions_adddup2(actions.Get(), in.Get(), STDIN_FILENO);
    if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(actions.Get(), STDERR_FILENO + 1);
    // An empty mask and default handling for every signal take effect only with the two flags set
    // below.
    if (error == 0) error = ::posix_spawnattr_setsigmask(attributes.Get(), &none);
    if (error == 0) error = ::posix_spawnattr_setsigdefault(attributes.Get(), &all);
    if (error == 0)
        error = ::posix_spawnattr_setflags(attributes.Get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (error != 0) fail(error);

    // A copy, because argv needs modifiable char pointers into the strings.
    std::vector<std::string> arguments = command;
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    error = ::posix_spawnp(&child, argv[0], actions.Get(), attributes.Get(), argv.data(), environ);
    // posix_spawnp returns its error number instead of setting errno.
    if (error != 0) fail(error);

    int status = 0;
    // A wait interrupted by a signal is retried; any other failure raises.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) throw EInOutError("Cannot wait for \"" + command[0] + "\". " + SysErrorMessage(errno));
    }
    // Exit code 3 gives 3; a child killed by signal 9 gives 137.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

std::string ReadStandardInput() {
    const auto fail = [] { throw EInOutError("Cannot read the standard input. " + SysErrorMessage(errno)); };
    // A duplicate, so that closing the handle leaves descriptor 0 open.
    const FileHandle in(::dup(STDIN_FILENO));
    if (!in) fail();
    std::string content;
    if (!in.ReadAll(content)) fail();
    return content;
}

}  // namespace quarnel
