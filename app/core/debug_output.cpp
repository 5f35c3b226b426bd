/*
 * Writes each log line as UTF-8 to standard error and flushes it, then mirrors it as UTF-16 to a
 * debugger attached on Windows.
 */
#include "core/debug_output.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

namespace mossgate {

void debugLine(const QString &line)
{
    const QByteArray text = line.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    std::fflush(stderr);
#ifdef _WIN32
    if (IsDebuggerPresent())
        OutputDebugStringW(reinterpret_cast<const wchar_t *>((line + QLatin1Char('\n')).utf16()));
#endif
}

} // namespace mossgate
