/*
 * Starts and inspects processes on Windows. An argument vector is quoted into one command line for
 * the C runtime's parser and passed to CreateProcessW by Start, which every launcher here goes
 * through. StartDetached and RunProgram start a program in a new process group and do not wait.
 * RunWithInput feeds the program its input from a temporary file, waits for it to end, and can
 * collect what it wrote from a second file. The rest read a process's image path, this program's
 * wide arguments, standard input, and whether standard output and error are terminals.
 */
#include "platform/Process.h"

#include <windows.h>

#include <io.h>

#include <cstdio>
#include <memory>

#include "platform/Exceptions.h"
#include "platform/FileIO.h"
#include "platform/FileSys.h"
#include "platform/win/WideText.h"
#include "platform/win/WinHandle.h"

namespace quarnel {

namespace {

// One argument as the C runtime's command-line parser splits it back:
// quoted when it holds a blank or a quote, backslashes before a quote doubled.
std::wstring QuoteArgument(const std::wstring& word) {
    // An empty word must be quoted, or it would vanish from the line; a word with no blank or
    // quote goes in unchanged.
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) return word;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal except before a quote: there they are doubled and one more
        // escapes the quote, so a"b becomes "a\"b".
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

std::wstring CommandLine(const std::vector<std::string>& argv) {
    std::wstring line;
    for (const std::string& word : argv) {
        if (!line.empty()) line += L' ';
        line += QuoteArgument(Wide(word));
    }
    return line;
}

TStartCause CauseOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return TStartCause::Missing;
        case ERROR_ACCESS_DENIED:
            return TStartCause::NotPermitted;
        default:
            return TStartCause::Other;
    }
}

// EStartError carries the program, a cause sorted into missing, not permitted or other, and the
// raw system code.
[[noreturn]] void FailToStart(const std::string& program, DWORD error) {
    throw EStartError("Cannot start \"" + program + "\". " + SysErrorMessage(static_cast<int>(error)), program,
                      CauseOf(error), static_cast<int>(error));
}

// Starts the program; the process's handle, or a raised EStartError.
TWinHandle Start(const std::vector<std::string>& argv, const std::string& folder, DWORD flags,
                 STARTUPINFOW& startup, bool inherit) {
    std::wstring line = CommandLine(argv);
    const std::wstring program = Wide(argv[0]);
    const std::wstring wideFolder = Wide(folder);
    PROCESS_INFORMATION process{};
    // A program without a folder in its name is looked for as the system
    // does, on the PATH.
    const bool bare = argv[0].find_first_of("/\\") == std::string::npos;
    // Checked before any start, so a missing folder is reported with cause Missing.
    if (!folder.empty() && !DirectoryExists(folder))
        throw EStartError("Cannot change the current folder to \"" + folder + "\". " +
                              SysErrorMessage(ERROR_PATH_NOT_FOUND),
                          argv[0], TStartCause::Missing, ERROR_PATH_NOT_FOUND);
    // CreateProcessW may write into the command-line buffer, hence the non-const line and data().
    if (!::CreateProcessW(bare ? nullptr : program.c_str(), line.data(), nullptr, nullptr, inherit, flags, nullptr,
                          folder.empty() ? nullptr : wideFolder.c_str(), &startup, &process))
        FailToStart(argv[0], ::GetLastError());
    ::CloseHandle(process.hThread);
    // The thread handle was closed above; only the process handle is returned.
    return TWinHandle(process.hProcess);
}

}  // namespace

void StartDetached(const std::string& folder, const std::vector<std::string>& argv) {
    if (argv.empty()) throw EInvalidOperation("No program to start");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // The handle Start returns is dropped at once and nothing is waited for. No handles are
    // inherited.
    Start(argv, folder, CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, startup, false);
}

std::string ProcessExecutable(int pid) {
    // Needs only limited query rights; any failure gives an empty string.
    const TWinHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!process) return {};
    // Sized for the longest path the wide API allows.
    wchar_t path[32768];
    DWORD size = static_cast<DWORD>(std::size(path));
    if (!::QueryFullProcessImageNameW(process.Get(), 0, path, &size)) return {};
    return NarrowPath({path, size});
}

// Windows shows no process's program as a file; the swap script asks the
// system by the process id instead.
std::string ProcessExecutableLink(int) {
    return {};
}

int RunWithInput(const std::vector<std::string>& command, std::string_view input, std::string* output) {
    if (command.empty()) throw EInvalidOperation("No program to start");
    // The input waits whole in a temporary file rather than a pipe: the
    // program reads it at its own pace.
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    if (!::GetTempPathW(MAX_PATH + 1, folder) || !::GetTempFileNameW(folder, L"qin", 0, name))
        throw EInOutError("Cannot start \"" + command[0] + "\". " + SysErrorMessage(LastError()));
    // Inheritable, so the child can use the handle as its standard input; Start is called with
    // inherit true below.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Delete-on-close removes the file once the last handle goes, the child's inherited one
    // included.
    const HANDLE file = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    const FileHandle in(reinterpret_cast<TNativeFile>(file));
    // Rewound after writing so the child reads from the first byte.
    if (!in || !WriteAll(in.Get(), input) || !Rewind(in.Get()))
        throw EInOutError("Cannot start \"" + command[0] + "\". " + SysErrorMessage(LastError()));

    // What it says likewise, read once it has ended.
    FileHandle said;
    if (output != nullptr) {
        // name is reused: the input file stays reachable through its open handle.
        if (!::GetTempFileNameW(folder, L"qer", 0, name))
            throw EInOutError("Cannot start \"" + command[0] + "\". " + SysErrorMessage(LastError()));
        said = FileHandle(reinterpret_cast<TNativeFile>(
            ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr)));
        if (!said) throw EInOutError("Cannot start \"" + command[0] + "\". " + SysErrorMessage(LastError()));
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = file;
    // Without an output string, the child writes to this process's own standard output and error.
    startup.hStdOutput = said ? reinterpret_cast<HANDLE>(said.Get()) : ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = said ? reinterpret_cast<HANDLE>(said.Get()) : ::GetStdHandle(STD_ERROR_HANDLE);
    const TWinHandle process = Start(command, {}, CREATE_UNICODE_ENVIRONMENT, startup, true);
    DWORD status = 0;
    // Waits without a time limit.
    if (::WaitForSingleObject(process.Get(), INFINITE) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(process.Get(), &status))
        throw EInOutError("Cannot wait for \"" + command[0] + "\". " + SysErrorMessage(LastError()));
    if (said) output->clear();
    // Read from the start only after the child has ended, so its output is whole.
    if (said && (!Rewind(said.Get()) || !ReadAll(said.Get(), *output)))
        throw EInOutError("Cannot read what \"" + command[0] + "\" wrote. " + SysErrorMessage(LastError()));
    return static_cast<int>(status);
}

std::string ReadStandardInput() {
    std::string content;
    if (!ReadAll(reinterpret_cast<TNativeFile>(::GetStdHandle(STD_INPUT_HANDLE)), content))
        throw EInOutError("Cannot read the standard input. " + SysErrorMessage(LastError()));
    return content;
}

// A batch file runs through the command interpreter; anything else starts itself.
void RunProgram(const std::string& path, const std::vector<std::string>& arguments) {
    const size_t slash = path.find_last_of("/\\");
    // The folder keeps its trailing separator: "C:/tools/run.bat" gives "C:/tools/". A bare name
    // gives an empty folder, which keeps the current one.
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::vector<std::string> argv;
    if (path.ends_with(".bat") || path.ends_with(".cmd")) {
        // Checked here because otherwise cmd.exe itself would start, and the missing file would
        // show only inside it.
        if (!FileExists(path)) FailToStart(path, ERROR_FILE_NOT_FOUND);
        argv = {"cmd.exe", "/c"};
    }
    argv.push_back(path);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    StartDetached(folder, argv);
}

int CurrentProcessId() {
    return static_cast<int>(::GetCurrentProcessId());
}

// argc and argv are ignored; the wide command line is split again so that characters outside the
// ANSI code page survive. Entry 0, the program, is skipped, and LocalFree releases the array.
std::vector<std::string> ProgramArguments(int, char**) {
    int count = 0;
    const std::unique_ptr<wchar_t*, decltype(&::LocalFree)> words(::CommandLineToArgvW(::GetCommandLineW(), &count),
                                                                   &::LocalFree);
    if (!words) throw EInOutError("Cannot read the command line: " + SysErrorMessage(LastError()));
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(Narrow(words.get()[i]));
    return arguments;
}

bool StandardErrorIsTerminal() {
    // Asks the C runtime about its stderr descriptor.
    return ::_isatty(::_fileno(stderr)) != 0;
}

bool StandardOutputIsTerminal() {
    return ::_isatty(::_fileno(stdout)) != 0;
}

}  // namespace quarnel
