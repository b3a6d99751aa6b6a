/*
 * Starts the program on Windows with CreateProcessW, in a new process group, from a UTF-16 command
 * line and environment block. Inherited handles to NUL and to the two output files become the
 * child's standard handles. Process keeps the PROCESS_INFORMATION and whether the start succeeded,
 * and every method checks started before using it. The destructor ends a child that is still
 * running and closes both of its handles.
 */
#include "support/child_process.h"

#include <windows.h>

#include "core/windows_calls.h"

namespace kantrel::test {

// Wine is recognised by ntdll exporting wine_get_version.
bool InterruptReachesChildren() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const bool wine = ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    return !wine;
}

struct ChildProcess::Process {
    PROCESS_INFORMATION info{};
    bool started = false;
};

namespace {

using windows::Wide;

// One argument as CommandLineToArgvW reads it back: quoted when it has blanks or quotes,
// backslashes before a quote doubled.
std::wstring Quoted(const std::wstring& argument) {
    // An empty argument is still quoted, because unquoted it would disappear from the command
    // line.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are counted until the next character decides them. Before a quote, n
        // backslashes become 2n+1 followed by the quote: a\"b becomes a\\\"b. Before any other
        // character they stay as they were.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

std::wstring NameOf(const std::wstring& entry) {
    // Searching from index 1 keeps a leading '=' inside the name, so "=C:=C:\x" gets the name
    // "=C:" rather than an empty one.
    return entry.substr(0, entry.find(L'=', 1)); // "=C:=C:\\..." entries start with '='
}

// The environment block: this process's entries, with the given ones added or replacing
// those of the same name (Windows compares names without regard to case).
std::wstring EnvironmentBlock(const std::vector<std::string>& environment) {
    std::vector<std::wstring> given;
    for (const std::string& entry : environment)
        given.push_back(Wide(entry));
    std::wstring block;
    wchar_t* own = ::GetEnvironmentStringsW();
    // The block is a run of NUL-terminated strings ended by an empty one. The loop therefore steps
    // by wcslen+1 and stops at a string that starts with NUL.
    for (const wchar_t* entry = own; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        bool replaced = false;
        for (const std::wstring& g : given)
            replaced = replaced || ::_wcsicmp(NameOf(g).c_str(), NameOf(entry).c_str()) == 0;
        if (!replaced)
            block.append(entry).push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(own);
    for (const std::wstring& g : given)
        block.append(g).push_back(L'\0');
    // This extra NUL ends the block; each entry already carries its own.
    block.push_back(L'\0');
    return block;
}

HANDLE Inheritable(const std::string& path, DWORD access, DWORD disposition) {
    // Inheritable handles reach the child only together with bInheritHandles TRUE in
    // CreateProcessW. The share flags let the test read, rewrite or delete the files while the
    // child holds them.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return ::CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                           const std::string& outPath, const std::string& errPath)
    : process_(std::make_unique<Process>()) {
    std::wstring commandLine;
    for (const std::string& argument : args)
        commandLine += (commandLine.empty() ? L"" : L" ") + Quoted(Wide(argument));
    std::wstring block = EnvironmentBlock(environment);
    const HANDLE in = Inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
    const HANDLE out = Inheritable(outPath, GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE err = Inheritable(errPath, GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    // The command line is passed through data() because CreateProcessW needs a writable buffer.
    // CREATE_NEW_PROCESS_GROUP makes the child's process id a group id that Interrupt can target.
    process_->started = ::CreateProcessW(Wide(args.at(0)).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                         CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, block.data(),
                                         nullptr, &startup, &process_->info);
    // The parent's copies are closed whether or not the start succeeded; a started child keeps its
    // own inherited copies.
    for (const HANDLE handle : {in, out, err})
        if (handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle);
}

ChildProcess::~ChildProcess() {
    if (!process_->started)
        return;
    // A zero timeout only tests whether the child has ended. A running child is terminated with
    // exit code 1 and waited for before its handles are closed.
    if (::WaitForSingleObject(process_->info.hProcess, 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process_->info.hProcess, 1);
        ::WaitForSingleObject(process_->info.hProcess, INFINITE);
    }
    ::CloseHandle(process_->info.hProcess);
    ::CloseHandle(process_->info.hThread);
}

bool ChildProcess::Started() const {
    return process_->started;
}

int ChildProcess::Wait(std::chrono::milliseconds patience) {
    // A timeout or a failed wait both give -1, the same as a child still running.
    if (!process_->started ||
        ::WaitForSingleObject(process_->info.hProcess, static_cast<DWORD>(patience.count())) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    return ::GetExitCodeProcess(process_->info.hProcess, &code) ? static_cast<int>(code) : -1;
}

void ChildProcess::Interrupt() {
    if (process_->started)
        ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process_->info.dwProcessId);
}

} // namespace kantrel::test
