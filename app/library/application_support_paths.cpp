/*
 * Builds the per-user folder for the program's files. On Linux it follows the XDG data-home rule,
 * and on Windows it converts the native lookup's result. Names from the build or the version
 * resource pass through `cleanVersionName`, which wraps a UTF-16 cleaner, before they become
 * folder names.
 */
#include "library/application_support_paths.h"

#include <QDir>
#include <QFileInfo>

#include "library/version_name_cleaning.h"
#ifdef _WIN32
#include "library/windows_application_support_folder.h"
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
    // A QString stores UTF-16, so its buffer is viewed as `char16_t` without copying.
    const std::u16string_view text(reinterpret_cast<const char16_t *>(name.utf16()), std::size_t(name.size()));
    const auto cleaned = cleanVersionNameUtf16<char16_t>(text);
    if (!cleaned)
        return std::nullopt;
    return QString::fromUtf16(cleaned->data(), qsizetype(cleaned->size()));
}

#ifndef _WIN32

std::optional<QString> xdgApplicationSupportFolder(const QString &dataHome, const QString &home, const QString &company)
{
    // The XDG rule: a relative XDG_DATA_HOME is invalid and is ignored.
    QString base;
    // For example, XDG_DATA_HOME "data" with HOME "/home/u" gives "/home/u/.local/share". With
    // both empty, no folder is returned.
    if (!dataHome.isEmpty() && QDir::isAbsolutePath(dataHome))
        base = dataHome;
    else if (!home.isEmpty())
        base = QDir(home).filePath(QStringLiteral(".local/share"));
    else
        return std::nullopt;

    QDir folder(base);
    // A company name that cleans down to nothing adds no folder level, and the product folder goes
    // directly under the base.
    if (const auto cleanedCompany = cleanVersionName(company))
        folder.setPath(folder.filePath(*cleanedCompany));
    // `cleanPath` drops doubled or trailing separators and "." parts of the inputs.
    return QDir::cleanPath(folder.filePath(QString::fromLatin1(productFolderName)));
}

std::optional<QString> applicationSupportFolder()
{
    return xdgApplicationSupportFolder(qEnvironmentVariable("XDG_DATA_HOME"), qEnvironmentVariable("HOME"),
                                       companyName());
}

#else

std::optional<QString> applicationSupportFolder()
{
    const auto folder = windowsApplicationSupportFolder();
    if (!folder)
        return std::nullopt;
    return QString::fromStdWString(*folder);
}

#endif

} // namespace mossgate
