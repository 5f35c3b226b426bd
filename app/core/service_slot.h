#pragma once

#include <stdexcept>
#include <string>

namespace mossgate {

// A process-wide slot for one long-lived object: assigned exactly once,
// read many times. Reading it before, or assigning it after, the one
// assignment is a programming error and throws std::logic_error.
template <typename T>
class ServiceSlot
{
public:
    explicit constexpr ServiceSlot(const char *name) : m_name(name) {}
    ServiceSlot(const ServiceSlot &) = delete;
    ServiceSlot &operator=(const ServiceSlot &) = delete;

    T &get() const
    {
        if (!m_value)
            throw std::logic_error(std::string("The service slot '") + m_name + "' has not been initialised.");
        return *m_value;
    }
    T *operator->() const { return &get(); }

    void assign(T &value)
    {
        if (m_value)
            throw std::logic_error(std::string("The service slot '") + m_name + "' has already been initialised.");
        m_value = &value;
    }

    bool isAssigned() const { return m_value != nullptr; }
    const char *name() const { return m_name; }

private:
    const char *m_name;
    T *m_value = nullptr;
};

} // namespace mossgate
