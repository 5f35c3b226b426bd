#include "doorbell.h"

#ifdef _WIN32
#include <windows.h>
#include <QWinEventNotifier>
#else
#include <QSocketNotifier>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>
#endif

namespace mossgate::audio_backend {

#ifdef _WIN32

struct Doorbell::Platform {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    QWinEventNotifier notifier{event};
    ~Platform() { CloseHandle(event); }
};

Doorbell::Doorbell(std::function<void()> answer, QObject *parent)
    : QObject(parent), m_answer(std::move(answer)), m_platform(std::make_unique<Platform>())
{
    // Auto-reset: the event is clear again once the notifier has seen it.
    connect(&m_platform->notifier, &QWinEventNotifier::activated, this, [this] { m_answer(); });
}

void Doorbell::ring() const
{
    SetEvent(m_platform->event);
}

#else

struct Doorbell::Platform {
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    QSocketNotifier notifier{fd, QSocketNotifier::Read};
    ~Platform()
    {
        notifier.setEnabled(false);
        if (fd >= 0)
            close(fd);
    }
};

Doorbell::Doorbell(std::function<void()> answer, QObject *parent)
    : QObject(parent), m_answer(std::move(answer)), m_platform(std::make_unique<Platform>())
{
    connect(&m_platform->notifier, &QSocketNotifier::activated, this, [this] {
        std::uint64_t rings = 0;
        // Clears the count: the rings so far are answered by this one call.
        if (::read(m_platform->fd, &rings, sizeof rings) > 0)
            m_answer();
    });
}

void Doorbell::ring() const
{
    const std::uint64_t one = 1;
    // Never blocks: a full counter means rings are already waiting.
    [[maybe_unused]] const auto written = ::write(m_platform->fd, &one, sizeof one);
}

#endif

Doorbell::~Doorbell() = default;

} // namespace mossgate::audio_backend
