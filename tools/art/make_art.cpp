// Paints the bundle's pictures with QPainter: a rainy night city (the home
// screen's backdrop), the round avatar of the makers, a warm workshop
// (behind the player deck and in the queue's thumbnails), the pre-blurred
// glow and shadow of two cards, and the social network's logo (a vector
// picture). Every random choice comes from fixed seeds, so a run gives the
// same pixels.
//
//   mossgate-art OUTPUT_DIR
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// A seeded Mersenne Twister behind three kinds of draw. Each draw builds a fresh distribution, so
// the sequence depends only on the seed and on the order and kind of the calls. real returns a
// value in [low, high), integer one in [low, high] with both ends included, and chance returns
// true with probability p. Separate instances per layer mean that more or fewer draws in one layer
// leave the other layers unchanged.
class Random
{
public:
    explicit Random(unsigned seed) : m_engine(seed) {}
    double real(double low, double high) { return std::uniform_real_distribution<double>(low, high)(m_engine); }
    int integer(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_engine); }
    bool chance(double p) { return real(0, 1) < p; }

private:
    std::mt19937 m_engine;
};

// A blank premultiplied ARGB image. The default fill is transparent, so a layer painted on it can
// be laid over the main picture.
QImage canvas(int width, int height, QColor fill = Qt::transparent)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

// One pass of a box blur along rows (horizontal) or columns.
void boxBlurPass(QImage &image, int radius, bool horizontal)
{
    // A radius of 0 or less leaves the image as it is.
    if (radius <= 0)
        return;
    const int w = image.width();
    const int h = image.height();
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    // The line is copied first because results are written back in place, while the running sum
    // still needs the original values of the pixels ahead.
    std::vector<QRgb> line(static_cast<std::size_t>(length));
    for (int l = 0; l < lines; ++l) {
        // pixel(i) is a reference to the i-th pixel along line l: in row l when horizontal, in
        // column l otherwise.
        auto pixel = [&](int i) -> QRgb & {
            return horizontal ? reinterpret_cast<QRgb *>(image.scanLine(l))[i]
                              : reinterpret_cast<QRgb *>(image.scanLine(i))[l];
        };
        for (int i = 0; i < length; ++i)
            line[std::size_t(i)] = pixel(i);
        // Seeds the running sums with the window centred on index 0. Indices are clamped, so the
        // edge pixel counts once for each slot out of range. With radius 1, pixel 0 becomes (p0 +
        // p0 + p1) / 3.
        long a = 0, r = 0, g = 0, b = 0;
        const int window = 2 * radius + 1;
        for (int i = -radius; i <= radius; ++i) {
            const QRgb p = line[std::size_t(std::clamp(i, 0, length - 1))];
            a += qAlpha(p), r += qRed(p), g += qGreen(p), b += qBlue(p);
        }
        // Slides the window one pixel per step: the average is written, then the pixel leaving on
        // the left is subtracted and the one entering on the right is added. The channels are
        // premultiplied, so averaging them directly keeps colour and alpha consistent. The
        // division truncates.
        for (int i = 0; i < length; ++i) {
            pixel(i) = qRgba(int(r / window), int(g / window), int(b / window), int(a / window));
            const QRgb out = line[std::size_t(std::clamp(i - radius, 0, length - 1))];
            const QRgb in = line[std::size_t(std::clamp(i + radius + 1, 0, length - 1))];
            a += qAlpha(in) - qAlpha(out);
            r += qRed(in) - qRed(out);
            g += qGreen(in) - qGreen(out);
            b += qBlue(in) - qBlue(out);
        }
    }
}

// Three box passes each way: close to a Gaussian blur.
void blur(QImage &image, int radius)
{
    for (int pass = 0; pass < 3; ++pass) {
        boxBlurPass(image, radius, true);
        boxBlurPass(image, radius, false);
    }
}

// Adds grey noise: each opaque pixel gets the same offset in [-amount, amount] on all three
// channels, clamped to 0..255. Pixels with any transparency are skipped and draw no number, so the
// noise pattern follows the opaque area. Callers end their painter first, because this writes
// pixels directly.
void grain(QImage &image, int amount, unsigned seed)
{
    Random random(seed);
    for (int y = 0; y < image.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = row[x];
            if (qAlpha(p) < 255)
                continue;
            const int n = random.integer(-amount, amount);
            row[x] = qRgb(std::clamp(qRed(p) + n, 0, 255), std::clamp(qGreen(p) + n, 0, 255),
                          std::clamp(qBlue(p) + n, 0, 255));
        }
    }
}

// Darkens the corners with a gradient centred at half the width and 45% of the height. Its radius
// is 0.6 of the diagonal; it is clear within 45% of that radius and reaches black at alpha 255 *
// strength at the edge. For the 1920x1080 city the radius is about 1322 px, clear out to about 595
// px, and strength 0.55 gives alpha 140.
void vignette(QPainter &painter, QSizeF size, double strength)
{
    QRadialGradient shade(QPointF(size.width() / 2, size.height() * 0.45),
                          std::hypot(size.width(), size.height()) * 0.6);
    shade.setColorAt(0.45, QColor(0, 0, 0, 0));
    shade.setColorAt(1.0, QColor(0, 0, 0, int(255 * strength)));
    painter.fillRect(QRectF(QPointF(0, 0), size), shade);
}

// A soft round light: full colour at the centre, 35% of that alpha at 0.35 of the radius, and
// transparent at the edge. It leaves the painter with no pen and this gradient as the brush, so
// callers set their own brush before they draw anything else.
void glow(QPainter &painter, QPointF centre, double radius, QColor colour)
{
    QRadialGradient gradient(centre, radius);
    gradient.setColorAt(0, colour);
    QColor mid = colour;
    mid.setAlphaF(colour.alphaF() * 0.35f);
    gradient.setColorAt(0.35, mid);
    gradient.setColorAt(1, QColor(colour.red(), colour.green(), colour.blue(), 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(centre, radius, radius);
}

// ---------------------------------------------------------------- the city

struct Window {
    // The rect of a lit window, in the painter's coordinates at the time it was drawn, and its
    // colour with alpha, so a reflection can copy both.
    QRectF rect;
    QColor colour;
};

// A row of buildings standing on `base`, with lit windows; returns the
// windows so their reflections can be drawn.
std::vector<Window> skyline(QPainter &painter, Random &random, double width, double base, double minHeight,
                            double maxHeight, double minWidth, double maxWidth, QColor body, double litShare,
                            double windowScale, double windowAlpha, double lowFrom = 0, double lowTo = 0)
{
    std::vector<Window> windows;
    // The first building starts up to maxWidth left of 0, so the row begins at or before the left
    // edge, at a random place.
    double x = -random.real(0, maxWidth);
    while (x < width) {
        const double w = random.real(minWidth, maxWidth);
        // About 15% of buildings are 35% taller than the height drawn for them.
        double h = random.real(minHeight, maxHeight) * (random.chance(0.15) ? 1.35 : 1.0);
        // Keep a low stretch so something far behind shows through.
        if (x + w > lowFrom && x < lowTo)
            h = std::min(h, minHeight * 0.8);
        // The body extends 400 px below base, so no gap opens between the building and whatever is
        // painted lower down.
        const QRectF building(x, base - h, w, h + 400);
        painter.setPen(Qt::NoPen);
        painter.setBrush(body);
        painter.drawRect(building);
        // Some roofs step back or carry a mast.
        if (random.chance(0.35)) {
            // A stepped roof is 35–70% of the building's width and centred on it. Its extra pixel
            // of height overlaps the top of the building.
            const double sw = w * random.real(0.35, 0.7);
            const double sh = random.real(10, 40) * windowScale;
            painter.drawRect(QRectF(x + (w - sw) / 2, base - h - sh, sw, sh + 1));
            if (random.chance(0.5)) {
                painter.setPen(QPen(body, 2 * windowScale));
                // The mast stands within a quarter of the step's width from the centre and is
                // 20–60 units tall, scaled with the windows.
                const double mx = x + w / 2 + random.real(-sw / 4, sw / 4);
                painter.drawLine(QPointF(mx, base - h - sh),
                                 QPointF(mx, base - h - sh - random.real(20, 60) * windowScale));
                painter.setPen(Qt::NoPen);
            }
        }
        // Windows: a grid of single lit rooms, or whole lit floors, or a
        // mostly dark office block with a few late workers.
        const double ww = 3.0 * windowScale;
        const double wh = 4.5 * windowScale;
        const double gx = 7.0 * windowScale;
        const double gy = 10.0 * windowScale;
        // 72% of buildings get warm windows and the rest cool ones. style picks the layout: 0–1 is
        // a mostly dark block at a quarter of litShare, 8–9 is whole lit floors, and 2–7 is single
        // rooms at 0.5 to 1.5 times litShare.
        const bool warm = random.chance(0.72);
        const int style = random.integer(0, 9);
        const double share = litShare * (style < 2 ? 0.25 : random.real(0.5, 1.5));
        // Draws a fresh hue (an orange range when warm, a cyan range otherwise), a saturation and
        // a 45–100% alpha factor for each window. Every lit window therefore uses random draws,
        // and the number of lit windows shifts all later choices.
        auto windowColour = [&](double alphaScale) {
            QColor c = warm ? QColor::fromHsvF(random.real(0.07, 0.12), random.real(0.45, 0.75), 1.0)
                            : QColor::fromHsvF(random.real(0.48, 0.53), random.real(0.3, 0.6), 0.95);
            c.setAlphaF(float(windowAlpha * alphaScale * random.real(0.45, 1.0)));
            return c;
        };
        // Floors step down by gy, starting one spacing below the roof and stopping half a spacing
        // above base.
        for (double wy = base - h + gy; wy < base - gy * 0.5; wy += gy) {
            if (style >= 8) {
                // Lit floors: bands across the building.
                if (random.chance(share * 1.4)) {
                    // Each band starts and ends 0, 1 or 2 grid steps in from the walls (the floor
                    // of a value in [0, 3)). A band is skipped when the two insets cross.
                    const double from = x + gx * 0.7 + std::floor(random.real(0, 3)) * gx;
                    const double to = x + w - gx * 0.5 - std::floor(random.real(0, 3)) * gx;
                    if (to > from) {
                        const QColor c = windowColour(0.85);
                        const QRectF rect(from, wy + wh * 0.2, to - from, wh * 0.6);
                        painter.setBrush(c);
                        painter.drawRect(rect);
                        windows.push_back({rect, c});
                    }
                }
                continue;
            }
            // Room windows sit on a grid gx apart, from 0.7 of a step inside the left wall to half
            // a step short of the right.
            for (double wx = x + gx * 0.7; wx < x + w - gx * 0.5; wx += gx) {
                if (!random.chance(share))
                    continue;
                const QColor c = windowColour(1.0);
                const QRectF rect(wx, wy, ww, wh);
                painter.setBrush(c);
                painter.drawRect(rect);
                windows.push_back({rect, c});
            }
        }
        // Neighbouring buildings overlap by up to 4 px or leave gaps of up to 6 px.
        x += w + random.real(-4, 6);
    }
    return windows;
}

// A tower silhouette of fixed size with legs from base up to a saucer near top. All offsets are
// pixels from cx and top, so only its position and height vary. The spire's tip is 60 above top,
// where the city places its beacon glow.
void tower(QPainter &painter, double cx, double base, double top, QColor body)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(body);
    // Three slender legs meeting under the saucer.
    QPainterPath legs;
    // The outer edge runs up to a 10-wide neck 60 below top, and the inner edge comes back down
    // through a point 120 below top, leaving an open arch between the legs.
    legs.moveTo(cx - 26, base);
    legs.lineTo(cx - 5, top + 60);
    legs.lineTo(cx + 5, top + 60);
    legs.lineTo(cx + 26, base);
    legs.lineTo(cx + 14, base);
    legs.lineTo(cx, top + 120);
    legs.lineTo(cx - 14, base);
    legs.closeSubpath();
    painter.drawPath(legs);
    // The saucer, a ring below it and the spire.
    QPainterPath saucer;
    saucer.moveTo(cx - 70, top + 34);
    saucer.quadTo(cx, top + 8, cx + 70, top + 34);
    saucer.lineTo(cx + 40, top + 50);
    saucer.lineTo(cx - 40, top + 50);
    saucer.closeSubpath();
    painter.drawPath(saucer);
    painter.drawRect(QRectF(cx - 30, top + 50, 60, 8));
    painter.drawRect(QRectF(cx - 7, top + 56, 14, 14));
    painter.drawRect(QRectF(cx - 2, top - 60, 4, 72));
    // A lit band around the saucer.
    painter.setBrush(QColor(255, 196, 120, 150));
    painter.drawRect(QRectF(cx - 52, top + 33, 104, 2.5));
}

// Builds the city from back to front: sky and glows, clouds, mountain, hazy far skyline with
// tower, main skyline, framing towers, mist, water with reflections, bokeh, drizzle, then vignette
// and grain. Layers that need their own blur are painted on separate transparent canvases and laid
// over the image. The main skyline is drawn straight onto the image with the generator seeded
// here.
QImage paintCity()
{
    const int W = 1920;
    const int H = 1080;
    Random random(20231207);
    QImage image = canvas(W, H, QColor(5, 10, 16));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    // Night sky, lighter and warmer towards the horizon where the city lights
    // the low clouds.
    QLinearGradient sky(0, 0, 0, H);
    sky.setColorAt(0.0, QColor(4, 9, 15));
    sky.setColorAt(0.30, QColor(9, 22, 32));
    sky.setColorAt(0.52, QColor(22, 40, 52));
    sky.setColorAt(0.60, QColor(38, 44, 50));
    sky.setColorAt(0.70, QColor(10, 16, 22));
    sky.setColorAt(1.0, QColor(3, 6, 9));
    painter.fillRect(image.rect(), sky);
    glow(painter, QPointF(W * 0.55, H * 0.60), W * 0.55, QColor(255, 132, 60, 46));
    glow(painter, QPointF(W * 0.2, H * 0.58), W * 0.3, QColor(120, 200, 210, 22));

    // Heavy clouds: soft blotches, blurred.
    {
        // Clouds are painted at a quarter of the size and stretched back up with smooth scaling.
        // The radius-6 blur therefore spreads about 24 px in the final picture and touches a
        // sixteenth of the pixels.
        QImage clouds = canvas(W / 4, H / 4);
        QPainter cp(&clouds);
        cp.setRenderHint(QPainter::Antialiasing);
        Random cr(77);
        for (int i = 0; i < 70; ++i) {
            const double cx = cr.real(-40, W / 4 + 40);
            // Blotch centres may lie 40 px past either side and stay in the upper part: H / 4 *
            // 0.55 is 148.5 of the 270 rows.
            const double cy = cr.real(-20, H / 4 * 0.55);
            const double rx = cr.real(30, 110);
            const double ry = rx * cr.real(0.25, 0.45);
            const int shade = cr.integer(26, 52);
            cp.setPen(Qt::NoPen);
            cp.setBrush(QColor(shade, shade + 12, shade + 20, cr.integer(40, 110)));
            cp.drawEllipse(QPointF(cx, cy), rx, ry);
        }
        cp.end();
        blur(clouds, 6);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(image.rect(), clouds);
    }

    // horizon is 691.2 px. The far skyline stands on it, the main skyline 26 px lower and the
    // framing towers 60 px lower.
    const double horizon = H * 0.64;
    // A snow-capped mountain far behind the city, barely there in the rain.
    {
        // The mountain gets its own layer, so its radius-3 blur softens only its outline.
        QImage mountain = canvas(W, H);
        QPainter mp(&mountain);
        mp.setRenderHint(QPainter::Antialiasing);
        QPainterPath ridge;
        ridge.moveTo(W * 0.02, horizon);
        ridge.cubicTo(W * 0.14, horizon - 120, W * 0.22, horizon - 250, W * 0.30, horizon - 300);
        ridge.cubicTo(W * 0.33, horizon - 318, W * 0.35, horizon - 318, W * 0.38, horizon - 296);
        ridge.cubicTo(W * 0.46, horizon - 240, W * 0.54, horizon - 110, W * 0.66, horizon);
        ridge.closeSubpath();
        mp.setPen(Qt::NoPen);
        mp.setBrush(QColor(40, 58, 70, 150));
        mp.drawPath(ridge);
        QPainterPath snow;
        snow.moveTo(W * 0.2, horizon - 420);
        snow.lineTo(W * 0.45, horizon - 420);
        snow.lineTo(W * 0.45, horizon - 236);
        snow.lineTo(W * 0.41, horizon - 250);
        snow.lineTo(W * 0.385, horizon - 226);
        snow.lineTo(W * 0.36, horizon - 262);
        snow.lineTo(W * 0.335, horizon - 238);
        snow.lineTo(W * 0.31, horizon - 270);
        snow.lineTo(W * 0.285, horizon - 244);
        snow.lineTo(W * 0.26, horizon - 256);
        snow.lineTo(W * 0.2, horizon - 226);
        snow.closeSubpath();
        mp.setBrush(QColor(170, 190, 200, 90));
        // The jagged snow shape is intersected with the ridge, so the snowline stays within the
        // peak's outline.
        mp.drawPath(snow.intersected(ridge));
        mp.end();
        blur(mountain, 3);
        painter.drawImage(0, 0, mountain);
    }
    // Far skyline in haze.
    {
        QImage far = canvas(W, H);
        QPainter fp(&far);
        fp.setRenderHint(QPainter::Antialiasing);
        Random fr(5);
        // The far skyline has its own seed 5, low buildings of 40–170 px, small windows at 0.8
        // scale with alpha 0.55, and a blur of 1.
        skyline(fp, fr, W, horizon, 40, 170, 26, 80, QColor(16, 28, 38), 0.16, 0.8, 0.55);
        // The tower stands at 0.57 of the width, inside the main skyline's low stretch from 0.51
        // to 0.63, which keeps the buildings in front of it short.
        tower(fp, W * 0.57, horizon, H * 0.27, QColor(14, 25, 34));
        fp.end();
        blur(far, 1);
        painter.drawImage(0, 0, far);
        // Beacon on the spire.
        glow(painter, QPointF(W * 0.57, H * 0.27 - 60), 26, QColor(255, 70, 60, 170));
        QLinearGradient haze(0, horizon - 220, 0, horizon);
        haze.setColorAt(0, QColor(30, 50, 62, 0));
        haze.setColorAt(1, QColor(40, 56, 66, 120));
        // The haze band is 222 tall, so it reaches 2 px past the horizon and covers the feet of
        // the far buildings.
        painter.fillRect(QRectF(0, horizon - 220, W, 222), haze);
    }

    // The city proper.
    std::vector<Window> lit = skyline(painter, random, W, horizon + 26, 120, 360, 60, 170, QColor(9, 16, 23), 0.30, 1.0,
                                      0.92, W * 0.51, W * 0.63);
    // Framing towers at both edges.
    {
        // Both framing edges share seed 11, so the right edge's shapes depend on how many draws
        // the left edge used. The left strip covers x 0–330. The right strip is painted 360 wide
        // after translating to W - 360, so its window rects are in local coordinates.
        Random nr(11);
        QImage near = canvas(W, H);
        QPainter np(&near);
        np.setRenderHint(QPainter::Antialiasing);
        auto edge = skyline(np, nr, 330, horizon + 60, 420, 600, 110, 190, QColor(6, 11, 16), 0.22, 1.6, 1.0);
        np.translate(W - 360, 0);
        auto edge2 = skyline(np, nr, 360, horizon + 60, 380, 560, 110, 190, QColor(6, 11, 16), 0.22, 1.6, 1.0);
        np.end();
        painter.drawImage(0, 0, near);
        // Moves the right edge's windows into image coordinates so that their reflections fall
        // beneath them. The left edge's windows already match.
        for (Window &w : edge2)
            w.rect.translate(W - 360, 0);
        lit.insert(lit.end(), edge.begin(), edge.end());
        lit.insert(lit.end(), edge2.begin(), edge2.end());
    }

    // Mist rising from the water over the building bases.
    {
        // The mist band runs from 160 above the horizon to 62 below it, just past the shore at
        // horizon + 60.
        QLinearGradient mist(0, horizon - 160, 0, horizon + 62);
        mist.setColorAt(0, QColor(30, 46, 58, 0));
        mist.setColorAt(1, QColor(34, 50, 62, 120));
        painter.fillRect(QRectF(0, horizon - 160, W, 222), mist);
    }

    // Wet street / bay: dark water with the lights smeared downwards.
    const double shore = horizon + 60;
    // shore is 751.2 px, and the water fills everything below it.
    QLinearGradient water(0, shore, 0, H);
    water.setColorAt(0, QColor(14, 22, 30));
    water.setColorAt(1, QColor(3, 6, 9));
    painter.fillRect(QRectF(0, shore, W, H - shore), water);
    {
        QImage reflections = canvas(W, H);
        QPainter rp(&reflections);
        rp.setRenderHint(QPainter::Antialiasing);
        Random rr(9);
        for (const Window &w : lit) {
            // About 30% of all lit windows, main and framing alike, get a streak.
            if (!rr.chance(0.3))
                continue;
            // Mirrors the window about the shore, squeezed to 35% and moved down by up to 30 px. A
            // window centred at y 600 is 151.2 above the shore, so its streak starts about 52.9
            // below it, near y 804 before the random offset.
            const double y = shore + (shore - w.rect.center().y()) * 0.35 + rr.real(0, 30);
            const double length = rr.real(20, 90);
            QColor c = w.colour;
            // The streak starts at 55% of the window's alpha and fades to nothing over 20–90 px.
            c.setAlphaF(c.alphaF() * 0.55f);
            QLinearGradient streak(0, y, 0, y + length);
            streak.setColorAt(0, c);
            streak.setColorAt(1, QColor(c.red(), c.green(), c.blue(), 0));
            rp.fillRect(QRectF(w.rect.x(), y, w.rect.width() + 1, length), streak);
        }
        // Street lamps along the shore with long reflections.
        for (int i = 0; i < 16; ++i) {
            // Sixteen lamps sit at the centres of sixteen equal slices of the width, each moved by
            // up to 30 px. Lamps 2, 7 and 12 (i % 5 == 2) are cool and the rest warm.
            const double x = W * (i + 0.5) / 16 + rr.real(-30, 30);
            const QColor lamp = i % 5 == 2 ? QColor(140, 220, 230) : QColor(255, 178, 92);
            glow(rp, QPointF(x, shore - 6), 34, QColor(lamp.red(), lamp.green(), lamp.blue(), 120));
            QLinearGradient streak(0, shore, 0, shore + 260);
            streak.setColorAt(0, QColor(lamp.red(), lamp.green(), lamp.blue(), 150));
            streak.setColorAt(1, QColor(lamp.red(), lamp.green(), lamp.blue(), 0));
            rp.fillRect(QRectF(x - 3, shore, 6, 260), streak);
        }
        rp.end();
        // Two passes with a horizontal radius of 3 and a vertical radius of 9 smear the
        // reflections downwards more than sideways.
        for (int pass = 0; pass < 2; ++pass) {
            boxBlurPass(reflections, 3, true);
            boxBlurPass(reflections, 9, false);
        }
        painter.drawImage(0, 0, reflections);
    }
    // A dark 3 px line marks the shoreline over the top edge of the reflections.
    painter.fillRect(QRectF(0, shore - 2, W, 3), QColor(2, 4, 6, 200));

    // Out-of-focus lights close to the lens.
    {
        // Bokeh is painted at half size and doubled when drawn. Discs lie in the lower 45% of the
        // frame, with radii of 12–60 px in the final picture and a rim slightly brighter than the
        // fill.
        QImage bokeh = canvas(W / 2, H / 2);
        QPainter bp(&bokeh);
        bp.setRenderHint(QPainter::Antialiasing);
        Random br(31);
        for (int i = 0; i < 46; ++i) {
            const double x = br.real(0, W / 2);
            const double y = br.real(H / 2 * 0.55, H / 2);
            const double r = br.real(6, 30);
            const bool warm = br.chance(0.7);
            QColor c = warm ? QColor(255, 150, 70) : QColor(130, 210, 220);
            c.setAlpha(br.integer(20, 60));
            bp.setPen(QPen(QColor(c.red(), c.green(), c.blue(), std::min(255, c.alpha() + 30)), 1.2));
            bp.setBrush(c);
            bp.drawEllipse(QPointF(x, y), r, r);
        }
        bp.end();
        blur(bokeh, 2);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(image.rect(), bokeh);
    }

    // A fine static drizzle (the program animates its own rain on top).
    {
        Random dr(3);
        for (int i = 0; i < 1400; ++i) {
            // Drizzle strokes lean right by 0.28 of their length. They start up to 100 px left of
            // the frame and 60 px above it, so slanted strokes also enter at the top-left.
            const double x = dr.real(-100, W);
            const double y = dr.real(-60, H);
            const double length = dr.real(14, 46);
            painter.setPen(
                QPen(QColor(200, 225, 235, dr.integer(10, 34)), dr.real(0.6, 1.3), Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(x, y), QPointF(x + length * 0.28, y + length));
        }
    }

    vignette(painter, image.size(), 0.55);
    // The painter must end before grain, which writes pixels directly.
    painter.end();
    grain(image, 3, 1);
    return image;
}

// ---------------------------------------------------------------- the avatar

QImage paintAvatar()
{
    // The avatar is a 512 px disc. Everything is clipped to the circle, so the corners stay
    // transparent and the saved PNG keeps its alpha.
    const int S = 512;
    QImage image = canvas(S, S);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath disc;
    disc.addEllipse(QRectF(0, 0, S, S));
    painter.setClipPath(disc);

    // Deep moss-teal night.
    QRadialGradient background(QPointF(S * 0.5, S * 0.36), S * 0.75);
    background.setColorAt(0, QColor(34, 74, 66));
    background.setColorAt(0.55, QColor(16, 38, 36));
    background.setColorAt(1, QColor(8, 17, 16));
    painter.fillRect(image.rect(), background);

    // Stars.
    Random random(42);
    for (int i = 0; i < 40; ++i) {
        // Stars keep 30 px from the sides and stay in the upper 45%.
        const QPointF p(random.real(30, S - 30), random.real(30, S * 0.45));
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(243, 238, 226, random.integer(60, 180)));
        const double r = random.real(0.8, 2.2);
        painter.drawEllipse(p, r, r);
    }

    // A low ember sun with stripes cut through its lower half.
    const QPointF sunCentre(S * 0.5, S * 0.56);
    const double sunRadius = S * 0.27;
    glow(painter, sunCentre, sunRadius * 1.9, QColor(243, 111, 33, 90));
    {
        QLinearGradient sun(0, sunCentre.y() - sunRadius, 0, sunCentre.y() + sunRadius);
        sun.setColorAt(0, QColor(255, 204, 102));
        sun.setColorAt(0.55, QColor(248, 140, 46));
        sun.setColorAt(1, QColor(214, 70, 30));
        QPainterPath sunPath;
        sunPath.addEllipse(sunCentre, sunRadius, sunRadius);
        QPainterPath stripes;
        // Five full-width bars below the centre, each thicker than the last. Bar i starts at 0.08
        // + 0.19 i of the radius and is 5 + 2.6 i px tall; for the 138 px radius that is from
        // about 11 px to 116 px below the centre. Subtracting them cuts gaps through the sun's
        // lower half.
        for (int i = 0; i < 5; ++i) {
            const double y = sunCentre.y() + sunRadius * (0.08 + i * 0.19);
            stripes.addRect(QRectF(0, y, S, 5 + i * 2.6));
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(sun);
        painter.drawPath(sunPath.subtracted(stripes));
    }

    // Two mossy hills.
    {
        QPainterPath back;
        back.moveTo(0, S * 0.74);
        back.cubicTo(S * 0.2, S * 0.62, S * 0.38, S * 0.70, S * 0.55, S * 0.73);
        back.cubicTo(S * 0.75, S * 0.77, S * 0.9, S * 0.64, S, S * 0.68);
        back.lineTo(S, S);
        back.lineTo(0, S);
        back.closeSubpath();
        painter.setBrush(QColor(78, 108, 40));
        painter.drawPath(back);

        QPainterPath front;
        front.moveTo(0, S * 0.86);
        front.cubicTo(S * 0.22, S * 0.80, S * 0.42, S * 0.66, S * 0.62, S * 0.70);
        front.cubicTo(S * 0.8, S * 0.74, S * 0.92, S * 0.84, S, S * 0.82);
        front.lineTo(S, S);
        front.lineTo(0, S);
        front.closeSubpath();
        QLinearGradient moss(0, S * 0.66, 0, S);
        moss.setColorAt(0, QColor(197, 232, 90));
        moss.setColorAt(0.45, QColor(130, 170, 50));
        moss.setColorAt(1, QColor(40, 62, 22));
        painter.setBrush(moss);
        painter.drawPath(front);
    }

    // The radio mast on the hill, with its waves.
    const QPointF mastFoot(S * 0.62, S * 0.705);
    const QPointF mastTop(S * 0.62, S * 0.31);
    {
        const QColor ink(12, 17, 16);
        painter.setPen(QPen(ink, 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The two legs lean in from 38 px either side of the foot to one point at the top.
        painter.drawLine(mastFoot + QPointF(-38, 0), mastTop);
        painter.drawLine(mastFoot + QPointF(38, 0), mastTop);
        painter.setPen(QPen(ink, 5, Qt::SolidLine, Qt::RoundCap));
        // Bracing for levels i = 1..5 of six: a horizontal bar with half-width 38 i / 6, which
        // follows the legs at that height, and a diagonal to the right leg one level lower. The
        // last diagonal (i = 5) ends at the foot, where the half-width is the full 38.
        for (int i = 1; i < 6; ++i) {
            const double t = i / 6.0;
            const double y = mastTop.y() + (mastFoot.y() - mastTop.y()) * t;
            const double half = 38 * t;
            const double nextHalf = 38 * (i + 1) / 6.0;
            const double nextY = mastTop.y() + (mastFoot.y() - mastTop.y()) * (i + 1) / 6.0;
            painter.drawLine(QPointF(mastTop.x() - half, y), QPointF(mastTop.x() + half, y));
            painter.drawLine(QPointF(mastTop.x() - half, y), QPointF(mastTop.x() + nextHalf, nextY));
        }
        painter.setPen(QPen(ink, 6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(mastTop, mastTop - QPointF(0, 34));
        glow(painter, mastTop - QPointF(0, 36), 30, QColor(255, 120, 60, 220));
        painter.setBrush(QColor(255, 236, 200));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(mastTop - QPointF(0, 36), 7, 7);

        // The waves are arcs centred on the light, with radii 30, 52 and 74 px and alpha falling
        // from 230 by 55 each step. Arc angles are in sixteenths of a degree: 20°–70° and
        // 110°–160°, a pair on either side with a gap above the mast.
        const QPointF source = mastTop - QPointF(0, 36);
        for (int i = 0; i < 3; ++i) {
            const double r = 30 + i * 22;
            painter.setPen(QPen(QColor(243, 238, 226, 230 - i * 55), 8, Qt::SolidLine, Qt::RoundCap));
            const QRectF box(source.x() - r, source.y() - r, 2 * r, 2 * r);
            painter.drawArc(box, 16 * 20, 16 * 50);
            painter.drawArc(box, 16 * 110, 16 * 50);
        }
    }

    // A quiet inner rim.
    painter.setClipping(false);
    // With clipping off, the 10 px pen centred on an ellipse inset by 5 px covers exactly the
    // disc's outer 10 px, darkening the rim.
    painter.setPen(QPen(QColor(0, 0, 0, 90), 10));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(5, 5, S - 10, S - 10));
    painter.end();
    return image;
}

// ---------------------------------------------------------------- the workshop

void lampShade(QPainter &painter, QPointF hook, double drop, double width)
{
    // Draws a cord of length drop below hook, then a trapezoid shade that is 0.36 of width across
    // the top, full width at the bottom and 0.42 of width tall, then a bulb at its lower opening.
    // At width 150 the shade is 63 px tall, the offset paintWorkshop uses for the top of the light
    // cones.
    painter.setPen(QPen(QColor(20, 12, 8), 3));
    painter.drawLine(hook, hook + QPointF(0, drop));
    const QPointF top = hook + QPointF(0, drop);
    QPainterPath shade;
    shade.moveTo(top + QPointF(-width * 0.18, 0));
    shade.lineTo(top + QPointF(width * 0.18, 0));
    shade.lineTo(top + QPointF(width * 0.5, width * 0.42));
    shade.lineTo(top + QPointF(-width * 0.5, width * 0.42));
    shade.closeSubpath();
    QLinearGradient metal(top.x() - width / 2, 0, top.x() + width / 2, 0);
    metal.setColorAt(0, QColor(30, 38, 34));
    metal.setColorAt(0.5, QColor(62, 74, 64));
    metal.setColorAt(1, QColor(24, 30, 27));
    painter.setPen(Qt::NoPen);
    painter.setBrush(metal);
    painter.drawPath(shade);
    painter.setBrush(QColor(255, 226, 160));
    painter.drawEllipse(top + QPointF(0, width * 0.42), width * 0.22, width * 0.08);
}

// The workshop is painted in this order: boards, lamp glows, shelves, pegboard, lamps and light
// cones, bench, radio, mug and screws, dust, then vignette and grain. One seeded generator drives
// the boards, shelves, bench lines and screws in that order, so an extra draw in an earlier part
// changes everything after it. Dust has its own seed.
QImage paintWorkshop()
{
    const int W = 1600;
    const int H = 1000;
    Random random(1995);
    QImage image = canvas(W, H, QColor(30, 18, 11));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    // Plank wall.
    const int boards = 13;
    // 13 boards of about 123.08 px each fill the 1600 px width.
    const double boardWidth = double(W) / boards;
    for (int b = 0; b < boards; ++b) {
        const double x = b * boardWidth;
        const QColor base = QColor::fromHsvF(random.real(0.055, 0.075), random.real(0.55, 0.7), random.real(0.2, 0.28));
        QLinearGradient board(x, 0, x + boardWidth, 0);
        board.setColorAt(0, base.darker(115));
        board.setColorAt(0.5, base);
        board.setColorAt(1, base.darker(125));
        painter.fillRect(QRectF(x, 0, boardWidth, H), board);
        // Grain.
        for (int g = 0; g < 16; ++g) {
            QPainterPath grainLine;
            const double gx = x + random.real(4, boardWidth - 4);
            grainLine.moveTo(gx, 0);
            double cx = gx;
            for (double y = 0; y < H; y += 80) {
                const double nx = std::clamp(cx + random.real(-5, 5), x + 2, x + boardWidth - 2);
                grainLine.quadTo(QPointF(cx + random.real(-4, 4), y + 40), QPointF(nx, y + 80));
                cx = nx;
            }
            painter.setPen(QPen(QColor(10, 5, 2, random.integer(25, 70)), random.real(0.6, 1.6)));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(grainLine);
        }
        // A knot now and then.
        if (random.chance(0.5)) {
            const QPointF knot(x + random.real(15, boardWidth - 15), random.real(80, H * 0.6));
            painter.setPen(QPen(QColor(15, 8, 4, 120), 2));
            painter.drawEllipse(knot, random.real(5, 9), random.real(9, 16));
        }
        // A dark 3 px seam is centred on each board's left edge, so half of the first one falls
        // off the canvas.
        painter.fillRect(QRectF(x - 1.5, 0, 3, H), QColor(8, 4, 2, 200));
    }

    // Warm light pools from three lamps.
    const double lampX[] = {W * 0.22, W * 0.5, W * 0.78};
    // The three lamp positions drive the glows, shades, cones and dust, so moving one lamp moves
    // all four together.
    for (double lx : lampX)
        glow(painter, QPointF(lx, H * 0.30), H * 0.62, QColor(255, 168, 80, 70));

    // Shelves with jars and boxes.
    for (int s = 0; s < 2; ++s) {
        // The upper shelf spans 5–40% of the width at 38% of the height, the lower one 60–95% at
        // 55%. Items stand on the shelf's top edge and grow upwards.
        const double y = H * (0.38 + s * 0.17);
        const double left = W * (s == 0 ? 0.05 : 0.6);
        const double right = W * (s == 0 ? 0.4 : 0.95);
        painter.fillRect(QRectF(left, y, right - left, 14), QColor(58, 34, 18));
        painter.fillRect(QRectF(left, y + 14, right - left, 5), QColor(18, 10, 5, 200));
        double x = left + 12;
        // Items are placed from left to right until less than 60 px of shelf remains.
        while (x < right - 60) {
            const double w = random.real(30, 64);
            const double h = random.real(40, 96);
            if (random.chance(0.55)) {
                // An amber jar with a lid and a highlight.
                QLinearGradient glass(x, 0, x + w, 0);
                glass.setColorAt(0, QColor(150, 80, 20, 200));
                glass.setColorAt(0.4, QColor(230, 150, 60, 220));
                glass.setColorAt(1, QColor(120, 60, 18, 200));
                painter.setPen(Qt::NoPen);
                painter.setBrush(glass);
                painter.drawRoundedRect(QRectF(x, y - h, w, h), 8, 8);
                painter.setBrush(QColor(40, 40, 38));
                painter.drawRoundedRect(QRectF(x - 2, y - h - 8, w + 4, 10), 3, 3);
                painter.setBrush(QColor(255, 235, 200, 90));
                painter.drawRoundedRect(QRectF(x + w * 0.18, y - h + 10, 5, h - 24), 2, 2);
            } else {
                const QColor box = QColor::fromHsvF(random.real(0.05, 0.12), random.real(0.3, 0.6),
                                                    random.real(0.25, 0.45));
                painter.setPen(Qt::NoPen);
                painter.setBrush(box);
                painter.drawRect(QRectF(x, y - h * 0.7, w * 1.3, h * 0.7));
                painter.setBrush(box.darker(140));
                painter.drawRect(QRectF(x, y - h * 0.7, w * 1.3, 6));
                // A box is 1.3 times w wide, so x also moves on by the extra 0.3 w here, on top of
                // the usual step.
                x += w * 0.3;
            }
            x += w + random.real(8, 20);
        }
    }

    // Pegboard with tools, right.
    {
        const QRectF board(W * 0.66, H * 0.06, W * 0.28, H * 0.24);
        painter.fillRect(board, QColor(70, 46, 28));
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(30, 18, 10));
        // Pegboard holes lie every 22 px, starting 14 px in from the top-left corner.
        for (double px = board.left() + 14; px < board.right(); px += 22)
            for (double py = board.top() + 14; py < board.bottom(); py += 22)
                painter.drawEllipse(QPointF(px, py), 2.2, 2.2);
        const QColor steel(120, 128, 126);
        const QColor handle(150, 60, 30);
        // Hammer.
        painter.save();
        painter.translate(board.left() + 70, board.top() + 40);
        painter.rotate(-12);
        painter.setBrush(handle);
        painter.drawRoundedRect(QRectF(-6, 0, 12, 150), 5, 5);
        painter.setBrush(steel);
        painter.drawRoundedRect(QRectF(-34, -14, 68, 24), 5, 5);
        painter.restore();
        // Wrench.
        painter.save();
        painter.translate(board.left() + 170, board.top() + 30);
        painter.rotate(10);
        painter.setBrush(steel);
        painter.drawRoundedRect(QRectF(-7, 0, 14, 150), 6, 6);
        // The wrench head is a circle with a rectangle cut from its top, which leaves an open jaw.
        QPainterPath jaw;
        jaw.addEllipse(QPointF(0, 0), 20, 20);
        QPainterPath mouth;
        mouth.addRect(QRectF(-8, -24, 16, 22));
        painter.drawPath(jaw.subtracted(mouth));
        painter.restore();
        // Saw.
        painter.save();
        painter.translate(board.left() + 250, board.top() + 40);
        QPainterPath blade;
        blade.moveTo(0, 0);
        blade.lineTo(150, 40);
        blade.lineTo(150, 70);
        blade.lineTo(0, 52);
        blade.closeSubpath();
        painter.setBrush(QColor(150, 156, 152));
        painter.drawPath(blade);
        painter.setBrush(handle);
        painter.drawRoundedRect(QRectF(-40, 0, 44, 56), 12, 12);
        painter.restore();
    }

    // Lamps.
    for (double lx : lampX)
        lampShade(painter, QPointF(lx, 0), H * 0.16, 150);
    // Light cones.
    for (double lx : lampX) {
        QPainterPath cone;
        // The cone starts at the bottom of the shade (drop H * 0.16 plus the shade's 63 px at
        // width 150). It widens from 100 px to 660 px at the bench top, H * 0.74.
        const double top = H * 0.16 + 63;
        cone.moveTo(lx - 50, top);
        cone.lineTo(lx + 50, top);
        cone.lineTo(lx + 330, H * 0.74);
        cone.lineTo(lx - 330, H * 0.74);
        cone.closeSubpath();
        QLinearGradient light(0, top, 0, H * 0.74);
        light.setColorAt(0, QColor(255, 210, 140, 70));
        light.setColorAt(1, QColor(255, 170, 90, 0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(light);
        painter.drawPath(cone);
        glow(painter, QPointF(lx, top + 4), 70, QColor(255, 230, 170, 200));
    }

    // The bench.
    const double benchTop = H * 0.74;
    {
        QLinearGradient top(0, benchTop, 0, benchTop + 34);
        top.setColorAt(0, QColor(150, 92, 48));
        top.setColorAt(1, QColor(96, 56, 28));
        painter.fillRect(QRectF(0, benchTop, W, 34), top);
        QLinearGradient front(0, benchTop + 34, 0, H);
        front.setColorAt(0, QColor(44, 25, 13));
        front.setColorAt(1, QColor(14, 8, 4));
        painter.fillRect(QRectF(0, benchTop + 34, W, H - benchTop - 34), front);
        for (int i = 0; i < 8; ++i) {
            painter.setPen(QPen(QColor(60, 34, 16, 120), 1.2));
            const double y = benchTop + 5 + i * 3.8;
            painter.drawLine(QPointF(0, y), QPointF(W, y + random.real(-2, 2)));
        }
    }

    // An old valve radio on the bench, centre stage.
    {
        // The radio body is 340 by 214, centred at 27% of the width. Its bottom is 4 px below
        // benchTop, so it overlaps the bench.
        const QRectF body(W * 0.27 - 170, benchTop - 210, 340, 214);
        glow(painter, body.center(), 300, QColor(255, 150, 60, 50));
        QLinearGradient wood(body.topLeft(), body.bottomRight());
        wood.setColorAt(0, QColor(142, 76, 34));
        wood.setColorAt(1, QColor(84, 40, 16));
        painter.setPen(QPen(QColor(40, 18, 6), 3));
        painter.setBrush(wood);
        QPainterPath shell;
        shell.addRoundedRect(body, 26, 26);
        painter.drawPath(shell);
        // Arched grille.
        const QRectF grille(body.left() + 26, body.top() + 24, 170, 160);
        // The grille's arch has straight sides up to 60 px below the grille's top, joined by a
        // quadratic curve whose control point lies 40 px above it. The horizontal slats are
        // clipped to this shape.
        QPainterPath arch;
        arch.moveTo(grille.bottomLeft());
        arch.lineTo(grille.left(), grille.top() + 60);
        arch.quadTo(grille.left() + grille.width() / 2, grille.top() - 40, grille.right(), grille.top() + 60);
        arch.lineTo(grille.bottomRight());
        arch.closeSubpath();
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(60, 44, 30));
        painter.drawPath(arch);
        painter.save();
        painter.setClipPath(arch);
        for (double gy = grille.top(); gy < grille.bottom(); gy += 7) {
            painter.setPen(QPen(QColor(120, 90, 60, 140), 2));
            painter.drawLine(QPointF(grille.left(), gy), QPointF(grille.right(), gy));
        }
        painter.restore();
        // Glowing dial and knobs.
        const QPointF dial(body.right() - 72, body.top() + 78);
        glow(painter, dial, 70, QColor(255, 190, 90, 160));
        painter.setBrush(QColor(255, 214, 140));
        painter.setPen(QPen(QColor(60, 30, 10), 4));
        painter.drawEllipse(dial, 38, 38);
        painter.setPen(QPen(QColor(90, 50, 20), 2));
        // Twelve ticks, one every 30 degrees, between radii 26 and 33 on the 38 px dial.
        for (int t = 0; t < 12; ++t) {
            const double a = t * M_PI / 6;
            painter.drawLine(dial + QPointF(std::cos(a) * 26, std::sin(a) * 26),
                             dial + QPointF(std::cos(a) * 33, std::sin(a) * 33));
        }
        painter.setPen(QPen(QColor(200, 40, 20), 3, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(dial, dial + QPointF(20, -18));
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(40, 22, 10));
        painter.drawEllipse(QPointF(body.right() - 96, body.bottom() - 44), 16, 16);
        painter.drawEllipse(QPointF(body.right() - 48, body.bottom() - 44), 16, 16);
        painter.setBrush(QColor(200, 150, 90, 160));
        painter.drawEllipse(QPointF(body.right() - 100, body.bottom() - 48), 4, 4);
        painter.drawEllipse(QPointF(body.right() - 52, body.bottom() - 48), 4, 4);
    }

    // A mug and scattered screws.
    {
        const QRectF mug(W * 0.69, benchTop - 92, 70, 92);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(197, 232, 90));
        painter.drawRoundedRect(mug, 10, 10);
        painter.setPen(QPen(QColor(197, 232, 90), 12));
        painter.setBrush(Qt::NoBrush);
        // The handle is the right half of a circle (start -90°, span 180°, in sixteenths of a
        // degree), drawn with a 12 px pen.
        painter.drawArc(QRectF(mug.right() - 18, mug.top() + 18, 44, 44), -90 * 16, 180 * 16);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 50));
        painter.drawRoundedRect(QRectF(mug.left() + 10, mug.top() + 10, 8, mug.height() - 24), 4, 4);
        for (int i = 0; i < 3; ++i) {
            QPainterPath steam;
            const double sx = mug.center().x() - 14 + i * 14;
            steam.moveTo(sx, mug.top() - 8);
            steam.cubicTo(sx - 12, mug.top() - 40, sx + 12, mug.top() - 60, sx, mug.top() - 96);
            painter.setPen(QPen(QColor(255, 240, 220, 40), 5, Qt::SolidLine, Qt::RoundCap));
            painter.drawPath(steam);
        }
        painter.setPen(Qt::NoPen);
        for (int i = 0; i < 14; ++i) {
            painter.setBrush(QColor(170, 170, 160, 200));
            // Screws lie between 42% and 60% of the width, on the bench top.
            const QPointF p(random.real(W * 0.42, W * 0.6), benchTop + random.real(6, 28));
            painter.drawEllipse(p, 4, 2.4);
        }
    }

    // Dust in the light.
    {
        // Each speck of dust picks one of the three lamps and lies within 220 px of it across,
        // between 20% and 72% of the height.
        Random dust(8);
        for (int i = 0; i < 260; ++i) {
            const double lx = lampX[dust.integer(0, 2)];
            const QPointF p(lx + dust.real(-220, 220), dust.real(H * 0.2, H * 0.72));
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(255, 228, 180, dust.integer(40, 140)));
            const double r = dust.real(0.8, 2.4);
            painter.drawEllipse(p, r, r);
        }
    }

    vignette(painter, image.size(), 0.7);
    painter.end();
    grain(image, 4, 2);
    return image;
}

// --------------------------------------------------------- card shadows

// A blurred rounded rectangle for a nine-patch (BorderImage) around a card:
// the shape, `radius` at its corners, blurred like a Gaussian of `sigma`, in
// `colour` at `alpha` where the blur is full. The image is square, 2 * border
// + 2 pixels: the shape is inset by `reach` (3 sigma, where the blur fades
// out) on every side; the border is the reach, the corner radius and a
// margin of 1.5 sigma inside, beyond which the blur is full; the 2 pixels in
// the middle are what stretches. The screens place it with those numbers.
struct NinePatch {
    // Pixels from the image edge to the shape: ceil(3 sigma).
    int reach;
    // The nine-patch border on each side: reach, plus the corner radius rounded up, plus ceil(1.5
    // sigma).
    int border;
};

// For the new-songs glow (radius 19, sigma about 10.89), reach is ceil(32.68) = 33 and border is
// 33 + 19 + ceil(16.34) = 69, so the image is 140 px square. For the channel card (radius 22,
// sigma about 14.36), reach is 44 and border is 44 + 22 + 22 = 88, so the image is 178 px.
NinePatch ninePatchFor(double radius, double sigma)
{
    const int reach = int(std::ceil(3 * sigma));
    return {reach, reach + int(std::ceil(radius)) + int(std::ceil(1.5 * sigma))};
}

QImage paintBlurredCard(double radius, double sigma, QColor colour, double alpha)
{
    const NinePatch patch = ninePatchFor(radius, sigma);
    // Two pixels more than twice the border: those two are the stretchable middle.
    const int side = 2 * patch.border + 2;
    QImage image = canvas(side, side);
    {
        // The painter lives in its own block, so it ends before blur touches the pixels.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        const QRectF shape(patch.reach, patch.reach, side - 2 * patch.reach, side - 2 * patch.reach);
        painter.drawRoundedRect(shape, radius, radius);
    }
    // Three box passes of width w have the variance of a Gaussian of sigma
    // when 3 (w^2 - 1) / 12 = sigma^2.
    const int boxRadius = int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2));
    // With w = 2r + 1 this gives r = (sqrt(4 sigma^2 + 1) - 1) / 2, rounded. Sigma 10.89 gives
    // 10.4, so the radius is 10; sigma 14.36 gives about 13.9, so it is 14.
    blur(image, boxRadius);
    // The blurred white is the coverage; the colour goes on at its alpha.
    for (int y = 0; y < side; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            // a is the blurred coverage scaled by alpha, and writing colour * a into the channels
            // keeps the premultiplied format. At full coverage with alpha 0.1 and the accent
            // colour, the alpha becomes 26 and red becomes 243 * 0.1, rounded to 24.
            const double a = qAlpha(row[x]) / 255.0 * alpha;
            row[x] = qRgba(int(std::lround(colour.red() * a)), int(std::lround(colour.green() * a)),
                           int(std::lround(colour.blue() * a)), int(std::lround(255 * a)));
        }
    }
    return image;
}

// A drawn shadow's blur as a Gaussian's sigma: 0.57735 of the blur radius
// plus half a pixel, the usual rule for a box shadow's blur.
double sigmaOfBlur(double blurRadius)
{
    // For the glow's blur of 18 this is about 10.89; for the shadow's blur of 24 it is about
    // 14.36.
    return blurRadius * 0.57735 + 0.5;
}

// ------------------------------------------------------------ social logo

// The social network's logo, drawn from geometry in a 24-unit square: a
// filled circle with the letter "f" cut out of it, the letter's stem open at
// the circle's lower edge.
QPainterPath socialLogo()
{
    // A circle of radius 12 fills the 24-unit square, and the stem spans x 10 to 13.6.
    constexpr double r = 12;
    constexpr double stemLeft = 10.0;
    constexpr double stemRight = 13.6;
    // Where the stem's sides meet the circle, as angles (degrees,
    // counter-clockwise from three o'clock, y up as QPainterPath::arcTo has it).
    const auto angleAt = [](double x) {
        // A stem side at x meets the circle's lower half sqrt(r^2 - dx^2) below the centre. atan2
        // gives that point's angle with y down, and the minus sign flips it to the y-up angles
        // arcTo takes. For x = 13.6, dx is 1.6 and the angle is about -82.3°.
        const double dx = x - r;
        return -std::atan2(std::sqrt(r * r - dx * dx), dx) * 180 / M_PI;
    };
    const double from = angleAt(stemRight);
    // For x = 10 the angle is about -99.6°. Adding 360 makes the sweep go the long way round,
    // about 342.7° counter-clockwise, from the right side of the stem's opening to its left side.
    const double to = angleAt(stemLeft) + 360;
    QPainterPath path;
    // arcMoveTo starts the subpath on the circle at the stem's right edge, so the arc ends at the
    // stem's left edge and the letter's outline continues from there.
    path.arcMoveTo(QRectF(0, 0, 2 * r, 2 * r), from);
    path.arcTo(QRectF(0, 0, 2 * r, 2 * r), from, to - from);
    // Up the letter's left side, over its hook and down its right side.
    path.lineTo(stemLeft, 15.5);
    path.lineTo(7.4, 15.5);
    path.lineTo(7.4, 12.2);
    path.lineTo(stemLeft, 12.2);
    path.lineTo(stemLeft, 9.6);
    path.cubicTo(stemLeft, 6.4, 11.9, 4.7, 14.8, 4.7);
    path.lineTo(16.5, 4.7);
    path.lineTo(16.5, 7.9);
    path.lineTo(15.1, 7.9);
    path.cubicTo(14.0, 7.9, stemRight, 8.4, stemRight, 9.4);
    path.lineTo(stemRight, 12.2);
    path.lineTo(16.4, 12.2);
    path.lineTo(15.9, 15.5);
    path.lineTo(stemRight, 15.5);
    // Closing runs from the stem's right side at y 15.5 back down to the arc's start. The letter's
    // area is therefore outside the one closed outline and shows as a cut-out.
    path.closeSubpath();
    return path;
}

// The path as SVG path data, two decimals.
QString svgPathData(const QPainterPath &path)
{
    // In Qt a cubic is a CurveTo element with the first control point, followed by two CurveToData
    // elements with the second control point and the end point; this loop reads those two ahead
    // and skips them. Arcs are already stored as cubics. A MoveTo after output has begun closes
    // the previous subpath with Z, and a final Z closes the last one, so an empty path still
    // yields "Z".
    QString d;
    const auto number = [](double v) { return QString::number(v, 'f', 2); };
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo()) {
            if (!d.isEmpty())
                d += QStringLiteral("Z");
            d += QStringLiteral("M") + number(e.x) + QLatin1Char(' ') + number(e.y);
        } else if (e.isLineTo()) {
            d += QStringLiteral("L") + number(e.x) + QLatin1Char(' ') + number(e.y);
        } else if (e.isCurveTo()) {
            const QPainterPath::Element c2 = path.elementAt(i + 1);
            const QPainterPath::Element to = path.elementAt(i + 2);
            d += QStringLiteral("C") + number(e.x) + QLatin1Char(' ') + number(e.y) + QLatin1Char(' ') + number(c2.x)
                + QLatin1Char(' ') + number(c2.y) + QLatin1Char(' ') + number(to.x) + QLatin1Char(' ') + number(to.y);
            i += 2;
        }
    }
    return d + QStringLiteral("Z");
}

bool saveText(const QString &text, const QString &path)
{
    QFile file(path);
    // Fails when the file cannot be opened or the write reports an error. In either case the path
    // goes to stderr and false is returned.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0) {
        std::fprintf(stderr, "mossgate-art: cannot write %s\n", qPrintable(path));
        return false;
    }
    // On success the written path is printed to stdout, as save does for images.
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Black: the screens tint it.
QString socialLogoSvg()
{
    // The 24 by 24 viewBox matches the 24-unit square that socialLogo draws in.
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\">"
                          "<path fill=\"#000000\" d=\"")
        + svgPathData(socialLogo()) + QStringLiteral("\"/></svg>\n");
}

bool save(const QImage &image, const QString &path)
{
    // The PNG format is given explicitly rather than taken from the file name.
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "mossgate-art: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s  %dx%d\n", qPrintable(path), image.width(), image.height());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    // Exactly one argument, the output folder, is accepted. Anything else prints the usage and
    // exits with 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: mossgate-art OUTPUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // City and workshop are opaque, so they are saved as RGB32 without alpha, while the avatar
    // keeps its transparent corners.
    bool ok = save(paintCity().convertToFormat(QImage::Format_RGB32), out.filePath("seattle-rain-night-v1.png"));
    // Each save runs before the && ok, so every file is attempted even after an earlier failure.
    // The exit code is 1 if any of them failed.
    ok = save(paintAvatar(), out.filePath("quorvel-avatar.png")) && ok;
    ok = save(paintWorkshop().convertToFormat(QImage::Format_RGB32), out.filePath("embersill-workshop-backdrop.png"))
        && ok;
    // The new-songs card's glow: warm accent at 0.1, blur 18 (the spread of
    // 1 is the screens' placing); the channel card's shadow: black at 0.3,
    // blur 24 (placed 12 lower).
    ok = save(paintBlurredCard(18 + 1, sigmaOfBlur(18), QColor(0xF3, 0x6F, 0x21), 0.1),
              out.filePath("new-songs-glow.png"))
        && ok;
    // The channel card's shadow: corner radius 22, a blur of 24 as a sigma of about 14.36, black
    // at 0.3.
    ok = save(paintBlurredCard(22, sigmaOfBlur(24), Qt::black, 0.3), out.filePath("channel-card-shadow.png")) && ok;
    ok = saveText(socialLogoSvg(), out.filePath("social-logo.svg")) && ok;
    return ok ? 0 : 1;
}
