#pragma once

#include <functional>
#include <memory>

#include <QObject>

namespace mossgate::audio_backend {

// Wakes a Qt thread from a real-time one: ring() takes no lock, allocates
// nothing and posts no Qt event (an eventfd on Linux, an auto-reset event on
// Windows, watched by the owning thread's event loop). Rings that come
// before the owner has answered fold into one call of `answer`.
class Doorbell final : public QObject
{
public:
    // `answer` runs on the thread the doorbell lives in.
    explicit Doorbell(std::function<void()> answer, QObject *parent = nullptr);
    ~Doorbell() override;

    // Any thread.
    void ring() const;

private:
    struct Platform;
    const std::function<void()> m_answer;
    std::unique_ptr<Platform> m_platform;
};

} // namespace mossgate::audio_backend
