#include "library/windows_application_support_folder.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "library/version_name_cleaning.h"

namespace mossgate {

namespace {

std::string hex(unsigned long value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", value);
    return text;
}

// A string of the version resource's US-English table: code page 1252
// first, then Unicode. None when neither table has it.
std::optional<std::wstring> versionString(const std::vector<BYTE> &info, const wchar_t *valueName)
{
    for (const wchar_t *codePage : {L"04e4", L"04b0"}) {
        const std::wstring subBlock = std::wstring(L"\\StringFileInfo\\0409") + codePage + L"\\" + valueName;
        void *value = nullptr;
        UINT length = 0;
        if (VerQueryValueW(info.data(), subBlock.c_str(), &value, &length) && value) {
            // The length may count a terminating null.
            const std::wstring_view text(static_cast<const wchar_t *>(value), length);
            return std::wstring(text.substr(0, text.find(L'\0')));
        }
    }
    return std::nullopt;
}

std::optional<std::wstring> cleaned(const std::optional<std::wstring> &name)
{
    if (!name)
        return std::nullopt;
    return cleanVersionNameUtf16<wchar_t>(*name);
}

// The "\\?\" form of an absolute path: taken as it is, without the
// normalisation that drops a trailing space from a path's last name. A
// cleaned "Radio ." is "Radio " and must be created as such, because the
// file inside it is reached through "...\Radio \file", where the space stays.
std::wstring verbatimPath(const std::wstring &path)
{
    if (path.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + path.substr(2);
    return L"\\\\?\\" + path;
}

// Creates `folder` and its missing parents, below the drive ("C:\") or the
// share ("\\server\share\"). Failures are left to the file access that
// follows, which reports them.
void createFolders(const std::wstring &folder)
{
    constexpr auto none = std::wstring::npos;
    std::size_t end = folder.find(L'\\');
    if (folder.rfind(L"\\\\", 0) == 0) {
        const std::size_t server = folder.find(L'\\', 2);
        end = server == none ? none : folder.find(L'\\', server + 1);
    }
    while (end != none) {
        end = folder.find(L'\\', end + 1);
        CreateDirectoryW(verbatimPath(folder.substr(0, end)).c_str(), nullptr);
    }
}

} // namespace

std::optional<std::wstring> windowsApplicationSupportFolder()
{
    PWSTR knownFolder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &knownFolder);
    const std::wstring base = SUCCEEDED(result) && knownFolder ? std::wstring(knownFolder) : std::wstring();
    CoTaskMemFree(knownFolder); // also after a failure, as the call's contract asks
    if (result == E_INVALIDARG || result == E_FAIL)
        throw std::runtime_error("SHGetKnownFolderPath failed with HRESULT " + hex(static_cast<unsigned long>(result)));
    if (FAILED(result) || base.empty())
        return std::nullopt;

    wchar_t modulePath[MAX_PATH];
    const DWORD pathLength = GetModuleFileNameW(nullptr, modulePath, MAX_PATH);
    // A full buffer means a cut path: its version resource and file name
    // would be another file's.
    if (pathLength == 0 || pathLength >= MAX_PATH) {
        const DWORD error = pathLength == 0 ? GetLastError() : DWORD(ERROR_INSUFFICIENT_BUFFER);
        throw std::runtime_error("GetModuleFileNameW failed with error " + std::to_string(error));
    }
    const std::wstring executable(modulePath, pathLength);

    std::optional<std::wstring> company;
    std::optional<std::wstring> product;
    DWORD ignored = 0;
    const DWORD infoSize = GetFileVersionInfoSizeW(executable.c_str(), &ignored);
    if (infoSize > 0) {
        std::vector<BYTE> info(infoSize);
        if (GetFileVersionInfoW(executable.c_str(), 0, infoSize, info.data())) {
            company = cleaned(versionString(info, L"CompanyName"));
            product = cleaned(versionString(info, L"ProductName"));
        }
    }
    if (!product)
        product = std::filesystem::path(executable).stem().wstring();

    const std::wstring subFolder = company ? *company + L'\\' + *product : *product;
    const std::wstring folder = base + L'\\' + subFolder;
    if (folder.size() <= MAX_PATH && GetFileAttributesW(verbatimPath(folder).c_str()) == INVALID_FILE_ATTRIBUTES)
        createFolders(folder);
    return folder;
}

} // namespace mossgate
