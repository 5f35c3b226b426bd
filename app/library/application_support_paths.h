#pragma once

#include <optional>

#include <QString>

namespace mossgate {

// The product's folder name below the company's.
inline constexpr auto productFolderName = "Mossgate Radio";

// Build settings.
QString companyName();
QString preferencesFileName();

// Makes a name from the executable's version resource usable as one folder
// name: the characters Windows forbids in file names become "_", trailing
// white space and then a trailing run of "." are removed, and at most 255
// characters are kept. None when nothing is left.
std::optional<QString> cleanVersionName(const QString &name);

// The folder that holds the program's own files for this user, as it is
// derived afresh on each file access.
//
// Windows: the roaming application-data folder, then the company and product
// names of the running executable's version resource (the executable's file
// name when there is no product name); created when missing and the path is
// at most 260 characters long.
// Linux: the XDG data home ($XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share), then the company name of the build, then the product's
// folder name. Not created here: the writer creates it.
//
// None when the platform offers no such folder; throws std::runtime_error
// when the platform's lookup itself fails.
std::optional<QString> applicationSupportFolder();

#ifndef _WIN32
// The Linux rule with its inputs given: the XDG_DATA_HOME and HOME values
// (empty when unset) and the company name.
std::optional<QString> xdgApplicationSupportFolder(const QString &dataHome, const QString &home, const QString &company);
#endif

} // namespace mossgate
