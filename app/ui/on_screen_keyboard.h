#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace mossgate {

// The system's on-screen keyboard as the screens need it: whether it shows
// and how much of the window's height it covers (0 while hidden), in logical
// pixels. Without an input method neither ever changes.
class OnScreenKeyboard : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool visible READ isVisible NOTIFY changed)
    Q_PROPERTY(qreal height READ height NOTIFY changed)

public:
    explicit OnScreenKeyboard(QObject *parent = nullptr);

    bool isVisible() const;
    qreal height() const;

Q_SIGNALS:
    void changed();
};

} // namespace mossgate
