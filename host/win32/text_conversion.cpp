/*
 * Converts Windows UTF-16 text to UTF-8 and splits the process's command line into UTF-8
 * arguments, one conversion per argument.
 */
#include "text_conversion.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>

namespace mossgate::host {

std::string utf8FromUtf16(const wchar_t *utf16)
{
    if (!utf16)
        return {};
    const int length = static_cast<int>(wcsnlen(utf16, 0x7fff));
    // Passing the explicit length rather than -1 keeps the terminator out of the result; with no
    // output buffer the call only returns the byte count needed.
    const int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16, length, nullptr, 0, nullptr, nullptr);
    if (needed == 0)
        return {};
    std::string utf8(static_cast<size_t>(needed), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16, length, utf8.data(), needed, nullptr, nullptr) == 0)
        return {};
    return utf8;
}

std::vector<std::string> commandLineArguments()
{
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t **split = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!split)
        return arguments;
    // Index 0 is the program path; the application never sees it.
    for (int i = 1; i < count; ++i)
        arguments.push_back(utf8FromUtf16(split[i]));
    // The array from CommandLineToArgvW is a single block that LocalFree releases.
    LocalFree(split);
    return arguments;
}

} // namespace mossgate::host
