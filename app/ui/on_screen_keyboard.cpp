/*
 * Exposes the system input method to QML: both of its change signals are forwarded as one changed
 * signal, and each getter asks the input method anew, so the height reads 0 whenever the keyboard
 * is hidden.
 */
#include "ui/on_screen_keyboard.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QRectF>

namespace mossgate {

OnScreenKeyboard::OnScreenKeyboard(QObject *parent) : QObject(parent)
{
    if (QInputMethod *input = QGuiApplication::inputMethod()) {
        connect(input, &QInputMethod::visibleChanged, this, &OnScreenKeyboard::changed);
        connect(input, &QInputMethod::keyboardRectangleChanged, this, &OnScreenKeyboard::changed);
    }
}

bool OnScreenKeyboard::isVisible() const
{
    const QInputMethod *input = QGuiApplication::inputMethod();
    return input && input->isVisible();
}

qreal OnScreenKeyboard::height() const
{
    return isVisible() ? QGuiApplication::inputMethod()->keyboardRectangle().height() : 0;
}

} // namespace mossgate
