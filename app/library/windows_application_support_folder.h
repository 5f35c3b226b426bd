// The Windows application-support folder, without Qt: the host's own tests
// build it with a cross compiler that has no Qt.
#pragma once

#ifdef _WIN32

#include <optional>
#include <string>

namespace mossgate {

// The roaming application-data folder, then the company and product names
// of the running executable's version resource ("CompanyName" and
// "ProductName" of the US-English table, code page 1252 first, then
// Unicode), each cleaned into a folder name. Without a product name the
// executable's file name without its extension stands in; without a company
// name the product's folder comes right below the base.
//
// A missing folder is created with its missing parents when the path is at
// most 260 characters long; a longer path is returned as it is.
//
// None when Windows has no roaming application-data folder for the user;
// throws std::runtime_error when the known-folder lookup fails outright or
// the executable's path cannot be had.
std::optional<std::wstring> windowsApplicationSupportFolder();

} // namespace mossgate

#endif
