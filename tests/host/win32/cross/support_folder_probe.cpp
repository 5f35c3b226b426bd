// Prints the roaming application-data folder and the application-support
// folder that the lookup derives for this executable, UTF-8, one per line:
//   base=...   folder=... (or "folder=none", or "error=...")
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>
#include <exception>
#include <string>

#include "library/windows_application_support_folder.h"

namespace {

void printLine(const char *key, const std::wstring &value)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, value.c_str(), static_cast<int>(value.size()), nullptr, 0, nullptr,
                                         nullptr);
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, value.c_str(), static_cast<int>(value.size()), text.data(), size, nullptr, nullptr);
    std::printf("%s=%s\n", key, text.c_str());
}

} // namespace

int wmain()
{
    PWSTR base = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &base)))
        printLine("base", base);
    CoTaskMemFree(base);
    try {
        const auto folder = mossgate::windowsApplicationSupportFolder();
        if (folder)
            printLine("folder", *folder);
        else
            std::puts("folder=none");
    } catch (const std::exception &error) {
        std::printf("error=%s\n", error.what());
    }
    return 0;
}
