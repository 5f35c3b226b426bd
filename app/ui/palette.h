#pragma once

#include <QColor>
#include <QObject>
#include <QRgb>
#include <QtQml/qqmlregistration.h>

namespace mossgate {

// The colour roles of the one dark theme, as 32-bit ARGB. A role used with an
// opacity keeps its hue and takes the stated alpha (see `withAlpha`).
namespace palette {
inline constexpr QRgb accent = 0xFFC5E85A;      // playing and selected state, labels, logo ring
inline constexpr QRgb warmAccent = 0xFFF36F21;  // new songs, saved state, card outlines
inline constexpr QRgb ink = 0xFF0C1110;         // page background; text on accent fills
inline constexpr QRgb panel = 0xFF151D1B;       // cards and sheets (alpha 0.91 to 0.95)
inline constexpr QRgb raisedPanel = 0xFF1D2825; // chips, fields, tiles, artwork placeholders
inline constexpr QRgb textPrimary = 0xFFF3EEE2;
inline constexpr QRgb textMuted = 0xFFB3BBB6;
inline constexpr QRgb error = 0xFFCF6679; // text on it: black
inline constexpr QRgb appBarBackground = 0xF20C1110;
} // namespace palette

// A role at a fraction of full opacity (0 to 1), hue unchanged.
QColor withAlpha(QRgb role, qreal alpha);

// The palette for the screens, named `Theme` there (QtQuick has a `Palette`
// type of its own): `Theme.accent`, `Theme.alpha(Theme.ink, 0.5)`.
class Palette : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON
    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(QColor warmAccent READ warmAccent CONSTANT)
    Q_PROPERTY(QColor ink READ ink CONSTANT)
    Q_PROPERTY(QColor panel READ panel CONSTANT)
    Q_PROPERTY(QColor raisedPanel READ raisedPanel CONSTANT)
    Q_PROPERTY(QColor textPrimary READ textPrimary CONSTANT)
    Q_PROPERTY(QColor textMuted READ textMuted CONSTANT)
    Q_PROPERTY(QColor error READ error CONSTANT)
    Q_PROPERTY(QColor onError READ onError CONSTANT)
    Q_PROPERTY(QColor appBarBackground READ appBarBackground CONSTANT)

public:
    using QObject::QObject;

    static QColor accent() { return QColor::fromRgba(palette::accent); }
    static QColor warmAccent() { return QColor::fromRgba(palette::warmAccent); }
    static QColor ink() { return QColor::fromRgba(palette::ink); }
    static QColor panel() { return QColor::fromRgba(palette::panel); }
    static QColor raisedPanel() { return QColor::fromRgba(palette::raisedPanel); }
    static QColor textPrimary() { return QColor::fromRgba(palette::textPrimary); }
    static QColor textMuted() { return QColor::fromRgba(palette::textMuted); }
    static QColor error() { return QColor::fromRgba(palette::error); }
    static QColor onError() { return QColor(Qt::black); }
    static QColor appBarBackground() { return QColor::fromRgba(palette::appBarBackground); }

    // `color` with its alpha replaced by `alpha` (0 to 1).
    Q_INVOKABLE static QColor alpha(const QColor &color, qreal alpha);
};

} // namespace mossgate
