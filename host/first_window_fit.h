// Where the host's first window opens on a screen that may be too small for
// it. Plain integers, shared by the Windows and the Linux host.
#pragma once

#include <algorithm>

namespace mossgate::host {

// A rectangle in one coordinate space (the caller's: physical pixels on
// Windows, logical ones under Qt).
struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// `wanted` as it is when it lies within `available` (the screen's area left
// by task bars and panels). Otherwise its origin is moved inside the area
// where needed, and its size shrunk, keeping its aspect, to what fits from
// that origin to the area's right and bottom edges (never below 1 x 1).
inline WindowRect fitFirstWindow(WindowRect wanted, WindowRect available)
{
    if (available.width <= 0 || available.height <= 0 || wanted.width <= 0 || wanted.height <= 0)
        return wanted; // nothing known about the screen: as asked
    WindowRect fitted = wanted;
    const int right = available.x + available.width;
    const int bottom = available.y + available.height;
    fitted.x = std::clamp(wanted.x, available.x, right - 1);
    fitted.y = std::clamp(wanted.y, available.y, bottom - 1);
    const int roomWidth = right - fitted.x;
    const int roomHeight = bottom - fitted.y;
    if (wanted.width <= roomWidth && wanted.height <= roomHeight)
        return fitted;
    const double scale = std::min(double(roomWidth) / wanted.width, double(roomHeight) / wanted.height);
    fitted.width = std::max(1, int(wanted.width * scale));
    fitted.height = std::max(1, int(wanted.height * scale));
    return fitted;
}

} // namespace mossgate::host
