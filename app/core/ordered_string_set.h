#pragma once

#include <algorithm>
#include <initializer_list>

#include <QSet>
#include <QString>
#include <QStringList>

namespace mossgate {

// A set of strings that lists its members in insertion order (the first
// occurrence wins). Copies are cheap and share data until one is changed.
class OrderedStringSet
{
public:
    OrderedStringSet() = default;
    OrderedStringSet(std::initializer_list<QString> values)
    {
        for (const QString &value : values)
            insert(value);
    }
    static OrderedStringSet fromList(const QStringList &values)
    {
        OrderedStringSet set;
        for (const QString &value : values)
            set.insert(value);
        return set;
    }

    // Returns whether the value was new.
    bool insert(const QString &value)
    {
        if (m_members.contains(value))
            return false;
        m_members.insert(value);
        m_order.append(value);
        return true;
    }
    bool remove(const QString &value)
    {
        if (!m_members.remove(value))
            return false;
        m_order.removeOne(value);
        return true;
    }
    bool contains(const QString &value) const { return m_members.contains(value); }
    qsizetype size() const { return m_order.size(); }
    bool isEmpty() const { return m_order.isEmpty(); }
    const QStringList &values() const { return m_order; }
    auto begin() const { return m_order.cbegin(); }
    auto end() const { return m_order.cend(); }

    // Same members, whatever their order.
    friend bool operator==(const OrderedStringSet &a, const OrderedStringSet &b) { return a.m_members == b.m_members; }

private:
    QStringList m_order;
    QSet<QString> m_members;
};

// Same number of members, and every member of `b` is in `a`.
inline bool sameIdSets(const OrderedStringSet &a, const OrderedStringSet &b)
{
    if (a.size() != b.size())
        return false;
    return std::all_of(b.begin(), b.end(), [&](const QString &id) { return a.contains(id); });
}

} // namespace mossgate
