#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace mossgate {

// A value that can be read at any time and tells its listeners about every new
// value, synchronously and in subscription order, even when the new value
// equals the old one. Listeners may unsubscribe (themselves or others) while
// being called; a listener added during a publication first hears the next one.
template <typename T>
class Observable
{
public:
    using Listener = std::function<void(const T &)>;
    using Subscription = std::uint64_t;

    explicit Observable(T initial = T{}) : m_value(std::move(initial)) {}

    const T &value() const { return m_value; }

    void set(T next)
    {
        m_value = std::move(next);
        ++m_publishing;
        // Entries added during this publication sit past `count`; entries removed
        // during it are only blanked, so indices stay stable until the end.
        const std::size_t count = m_listeners.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (m_listeners[i].listener)
                m_listeners[i].listener(m_value);
        }
        if (--m_publishing == 0 && m_blanked) {
            std::erase_if(m_listeners, [](const Entry &e) { return !e.listener; });
            m_blanked = false;
        }
    }

    Subscription subscribe(Listener listener)
    {
        m_listeners.push_back({m_nextId, std::move(listener)});
        return m_nextId++;
    }

    void unsubscribe(Subscription id)
    {
        for (auto &entry : m_listeners) {
            if (entry.id == id && entry.listener) {
                if (m_publishing > 0) {
                    entry.listener = nullptr;
                    m_blanked = true;
                } else {
                    std::erase_if(m_listeners, [id](const Entry &e) { return e.id == id; });
                }
                return;
            }
        }
    }

    std::size_t listenerCount() const
    {
        return static_cast<std::size_t>(
            std::count_if(m_listeners.begin(), m_listeners.end(), [](const Entry &e) { return bool(e.listener); }));
    }

private:
    struct Entry {
        Subscription id;
        Listener listener;
    };
    T m_value;
    std::vector<Entry> m_listeners;
    Subscription m_nextId = 1;
    int m_publishing = 0;
    bool m_blanked = false;
};

} // namespace mossgate
