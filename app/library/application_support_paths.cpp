#include "library/application_support_paths.h"

#include <QDir>
#include <QFileInfo>

#ifdef _WIN32
#include <stdexcept>
#include <string>
#include <vector>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#endif

namespace mossgate {

QString companyName()
{
    return QStringLiteral(MOSSGATE_COMPANY_NAME);
}

QString preferencesFileName()
{
    return QStringLiteral(MOSSGATE_PREFERENCES_FILE_NAME);
}

std::optional<QString> cleanVersionName(const QString &name)
{
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    QString cleaned = name;
    for (QChar &c : cleaned) {
        if (forbidden.contains(c))
            c = QLatin1Char('_');
    }
    // White space first, then the dots: "Radio ." keeps its space.
    qsizetype end = cleaned.size();
    while (end > 0 && cleaned.at(end - 1).isSpace())
        --end;
    while (end > 0 && cleaned.at(end - 1) == QLatin1Char('.'))
        --end;
    cleaned.truncate(std::min<qsizetype>(end, 255));
    if (cleaned.isEmpty())
        return std::nullopt;
    return cleaned;
}

#ifndef _WIN32

std::optional<QString> xdgApplicationSupportFolder(const QString &dataHome, const QString &home,
                                                   const QString &company)
{
    // The XDG rule: a relative XDG_DATA_HOME is invalid and is ignored.
    QString base;
    if (!dataHome.isEmpty() && QDir::isAbsolutePath(dataHome))
        base = dataHome;
    else if (!home.isEmpty())
        base = QDir(home).filePath(QStringLiteral(".local/share"));
    else
        return std::nullopt;

    QDir folder(base);
    if (const auto cleanedCompany = cleanVersionName(company))
        folder.setPath(folder.filePath(*cleanedCompany));
    return QDir::cleanPath(folder.filePath(QString::fromLatin1(productFolderName)));
}

std::optional<QString> applicationSupportFolder()
{
    return xdgApplicationSupportFolder(qEnvironmentVariable("XDG_DATA_HOME"), qEnvironmentVariable("HOME"),
                                       companyName());
}

#else

namespace {

[[noreturn]] void throwWindowsError(const char *call, unsigned long code)
{
    throw std::runtime_error(std::string(call) + " failed with error " + std::to_string(code));
}

// A string of the version resource's US-English table: code page 1252 first,
// then Unicode. None when neither table answers.
std::optional<QString> versionString(const std::vector<BYTE> &info, const wchar_t *valueName)
{
    for (const wchar_t *codePage : {L"04e4", L"04b0"}) {
        const std::wstring subBlock = std::wstring(L"\\StringFileInfo\\0409") + codePage + L"\\" + valueName;
        void *value = nullptr;
        UINT length = 0;
        if (VerQueryValueW(info.data(), subBlock.c_str(), &value, &length) && value) {
            const auto *text = static_cast<const wchar_t *>(value);
            // The length counts the terminating null when there is one.
            qsizetype size = 0;
            while (size < qsizetype(length) && text[size] != L'\0')
                ++size;
            return QString::fromWCharArray(text, size);
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> applicationSupportFolder()
{
    PWSTR knownFolder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &knownFolder);
    const QString base = SUCCEEDED(result) && knownFolder ? QString::fromWCharArray(knownFolder) : QString();
    CoTaskMemFree(knownFolder); // also after a failure, as the call's contract asks
    if (result == E_INVALIDARG || result == E_FAIL)
        throw std::runtime_error("SHGetKnownFolderPath failed with HRESULT " + std::to_string(static_cast<unsigned long>(result)));
    if (FAILED(result) || base.isEmpty())
        return std::nullopt;

    wchar_t modulePath[MAX_PATH];
    const DWORD pathLength = GetModuleFileNameW(nullptr, modulePath, MAX_PATH);
    if (pathLength == 0)
        throwWindowsError("GetModuleFileNameW", GetLastError());
    const QString executable = QString::fromWCharArray(modulePath, int(pathLength));

    std::optional<QString> company;
    std::optional<QString> product;
    DWORD ignored = 0;
    const DWORD infoSize = GetFileVersionInfoSizeW(modulePath, &ignored);
    if (infoSize > 0) {
        std::vector<BYTE> info(infoSize);
        if (GetFileVersionInfoW(modulePath, 0, infoSize, info.data())) {
            if (const auto name = versionString(info, L"CompanyName"))
                company = cleanVersionName(*name);
            if (const auto name = versionString(info, L"ProductName"))
                product = cleanVersionName(*name);
        }
    }
    if (!product)
        product = QFileInfo(QDir::fromNativeSeparators(executable)).completeBaseName();

    const QString subFolder = company ? *company + QLatin1Char('\\') + *product : *product;
    const QString folder = base + QLatin1Char('\\') + subFolder;
    if (folder.size() <= MAX_PATH && !QFileInfo::exists(folder))
        QDir().mkpath(folder);
    return folder;
}

#endif

} // namespace mossgate
