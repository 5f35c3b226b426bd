#pragma once

#include <QString>

namespace mossgate {

// The program's only log: one line to standard error (and, on Windows, to an
// attached debugger). No levels, no file. The line must not contain secrets.
void debugLine(const QString &line);

} // namespace mossgate
