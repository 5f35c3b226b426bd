// Starts a program with an exact command line, the way a Windows shell or a
// shortcut would, and reports its exit code. Lets the checks pass command
// lines that a Unix argument list cannot carry (unpaired surrogates) and set
// the DPI the started process sees.
//
//   launch.exe [--dpi N] [--show minimized|maximized] [--console parent|none|debugger]
//              [--timeout MS] PROGRAM [ARGUMENTS]
//
// ARGUMENTS is the command line after the quoted program path, with \uXXXX
// standing for one UTF-16 code unit. Prints "exit_code=0x........" and exits
// 0, or exits 2 when the program cannot be started and 3 when it does not
// end in time.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring decodeEscapes(const std::wstring &text)
{
    std::wstring decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\\' && i + 5 < text.size() && text[i + 1] == L'u') {
            decoded.push_back(static_cast<wchar_t>(std::wcstoul(text.substr(i + 2, 4).c_str(), nullptr, 16)));
            i += 5;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

// The system DPI is read when a process starts: set it for the child.
bool setDpi(DWORD dpi)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr)
        != ERROR_SUCCESS)
        return false;
    const bool written = RegSetValueExW(key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&dpi),
                                        sizeof(dpi))
        == ERROR_SUCCESS;
    RegCloseKey(key);
    return written;
}

// The debugger's side of a debugged run: lets every event pass until the
// program ends. False when it does not end in time.
bool debugUntilExit(DWORD timeout)
{
    const ULONGLONG deadline = GetTickCount64() + timeout;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return false;
        DEBUG_EVENT event{};
        if (!WaitForDebugEvent(&event, static_cast<DWORD>(deadline - now)))
            return false;
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            if (event.u.CreateProcessInfo.hFile)
                CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (event.u.LoadDll.hFile)
                CloseHandle(event.u.LoadDll.hFile);
            break;
        case EXCEPTION_DEBUG_EVENT:
            // The loader's initial breakpoint is ours; the rest is the program's.
            if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                status = DBG_EXCEPTION_NOT_HANDLED;
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
        if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT)
            return true;
    }
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    DWORD dpi = 96;
    WORD show = 0;
    DWORD timeout = 30000;
    std::wstring console = L"parent";
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == L'-' && argv[i][1] == L'-'; i += 2) {
        const std::wstring option = argv[i];
        const std::wstring value = argv[i + 1];
        if (option == L"--dpi")
            dpi = std::wcstoul(value.c_str(), nullptr, 10);
        else if (option == L"--show")
            show = value == L"maximized" ? SW_SHOWMAXIMIZED : SW_SHOWMINIMIZED;
        else if (option == L"--timeout")
            timeout = std::wcstoul(value.c_str(), nullptr, 10);
        else if (option == L"--console")
            console = value;
    }
    if (i >= argc) {
        std::fputs("usage: launch.exe [--dpi N] [--show minimized|maximized] [--timeout MS] PROGRAM [ARGUMENTS]\n",
                   stderr);
        return 2;
    }
    if (!setDpi(dpi)) {
        std::fputs("launch: cannot set the DPI\n", stderr);
        return 2;
    }
    const std::wstring program = argv[i];
    std::wstring commandLine = L"\"" + program + L"\"";
    if (i + 1 < argc)
        commandLine += L" " + decodeEscapes(argv[i + 1]);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES | (show ? STARTF_USESHOWWINDOW : 0);
    startup.wShowWindow = show;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // "parent": the program starts with this console as its parent's;
    // "none": from a parent without a console, as from the shell;
    // "debugger": the same, under this program as its debugger.
    const bool debug = console == L"debugger";
    if (console != L"parent")
        FreeConsole();
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        debug ? DEBUG_ONLY_THIS_PROCESS : 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "launch: cannot start the program (error %lu)\n", GetLastError());
        return 2;
    }
    CloseHandle(process.hThread);
    if (debug && !debugUntilExit(timeout)) {
        TerminateProcess(process.hProcess, 0xdead);
        CloseHandle(process.hProcess);
        std::fputs("launch: the program did not end in time\n", stderr);
        return 3;
    }
    if (WaitForSingleObject(process.hProcess, timeout) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 0xdead);
        CloseHandle(process.hProcess);
        std::fputs("launch: the program did not end in time\n", stderr);
        return 3;
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    std::printf("exit_code=0x%08lx\n", exitCode);
    std::fflush(stdout);
    return 0;
}
