#pragma once

#include <string>
#include <vector>

namespace mossgate::host {

// UTF-8 of a null-terminated UTF-16 string, read up to 32767 code units.
// Empty for no input and for input that is not valid UTF-16 (an unpaired
// surrogate).
std::string utf8FromUtf16(const wchar_t *utf16);

// The process's command-line arguments after the program path, in order, as
// UTF-8. An argument that cannot be converted stays in its place as an empty
// string.
std::vector<std::string> commandLineArguments();

} // namespace mossgate::host
