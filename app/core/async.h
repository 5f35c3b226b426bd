#pragma once

#include <chrono>
#include <exception>

#include <QCoroTask>
#include <QString>

namespace mossgate {

// Waits on the event loop for `duration` without blocking it.
QCoro::Task<> delay(std::chrono::milliseconds duration);

// Starts `task` without anyone waiting for it. An error it ends with is not
// lost silently: it is written to the debug output prefixed with `what`.
void startDetached(QCoro::Task<> &&task, QString what);

// Message of an exception for the debug output.
QString errorText(const std::exception_ptr &error);

} // namespace mossgate
