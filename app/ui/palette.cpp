/*
 * Alpha helpers for the theme: both keep a colour's RGB and replace its alpha, clamped to 0 to 1.
 */
#include "ui/palette.h"

#include <algorithm>

namespace mossgate {

QColor withAlpha(QRgb role, qreal alpha)
{
    return Palette::alpha(QColor::fromRgba(role), alpha);
}

QColor Palette::alpha(const QColor &color, qreal alpha)
{
    QColor result = color;
    result.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return result;
}

} // namespace mossgate
