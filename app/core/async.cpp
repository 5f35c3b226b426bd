#include "core/async.h"

#include <QCoroTimer>
#include <QTimer>

#include <stdexcept>

#include "core/debug_output.h"

namespace mossgate {

QCoro::Task<> delay(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the fixed waits are lower bounds.
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(duration);
    co_await timer;
}

namespace {
QCoro::Task<> reportFailure(QCoro::Task<> task, QString what)
{
    try {
        co_await std::move(task);
    } catch (...) {
        debugLine(what + QStringLiteral(": ") + errorText(std::current_exception()));
    }
}
} // namespace

void startDetached(QCoro::Task<> &&task, QString what)
{
    // The returned task is discarded on purpose: it runs to completion alone.
    (void)reportFailure(std::move(task), std::move(what));
}

QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace mossgate
