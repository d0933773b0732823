// Draws Zentrel's stored pictures: the window's JPEG picture at 1x and 2x, the image list's
// 32 x 32 set for 2x, the 16-colour program and window icons, and the other icons of the
// desktop theme, the scalable one among them.
//
//   make_assets <res folder> <icon theme folder>
//
// Run by hand (the `assets` build target) after changing a drawing; the results are kept in the
// repository, so a build never depends on fonts or on this program.

#include <png.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "platform/vcl/ImageDrawing.h"

namespace {

[[noreturn]] void Fail(const QString& what) {
    std::fprintf(stderr, "make_assets: %s\n", qPrintable(what));
    std::exit(1);
}

// The classic 16-colour palette. The icons use no black, so its slot is the transparent mask.
constexpr std::array<QRgb, 16> Palette16 = {
    0x00000000, 0xff800000, 0xff008000, 0xff808000, 0xff000080, 0xff800080, 0xff008080, 0xffc0c0c0,
    0xff808080, 0xffff0000, 0xff00ff00, 0xffffff00, 0xff0000ff, 0xffff00ff, 0xff00ffff, 0xffffffff,
};
constexpr QRgb Navy = 0xff000080;
constexpr QRgb Teal = 0xff008080;
constexpr QRgb Aqua = 0xff00ffff;
constexpr QRgb Lime = 0xff00ff00;
constexpr QRgb White = 0xffffffff;

// A radar of ping rings on a navy disc, designed on a 32 x 32 grid: discs (width 0) and rings
// drawn in this order. The PNG sizes and the scalable SVG are drawn from this one list.
struct Circle {
    QPointF centre;
    qreal radius;
    QRgb colour;
    qreal width;
};
const std::array<Circle, 5>& IconCircles() {
    static const std::array<Circle, 5> circles = {{
        {{16, 16}, 15.5, Navy, 0},
        {{16, 16}, 6, Aqua, 2},
        {{16, 16}, 11.5, Teal, 2},
        {{16, 16}, 2, White, 0},
        // A reply on the outer ring.
        {{24.1, 7.9}, 2.5, Lime, 0},
    }};
    return circles;
}

// The 16-colour sizes are drawn without antialiasing, so that every pixel is one palette
// colour or transparent; there a centre lies on a pixel corner, as a centre between corners
// leaves a lone pixel on one side of a small disc, and a pen stays at least one pixel wide,
// as Qt blends thinner lines even then.
QImage DrawIcon(int size, bool sixteenColours) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, !sixteenColours);
    const qreal unit = size / 32.0;
    for (const Circle& circle : IconCircles()) {
        QPointF centre = circle.centre * unit;
        if (sixteenColours) {
            centre = QPointF(std::round(centre.x()), std::round(centre.y()));
        }
        if (circle.width == 0) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(circle.colour));
        } else {
            painter.setPen(QPen(QColor(circle.colour), std::max(1.0, circle.width * unit)));
            painter.setBrush(Qt::NoBrush);
        }
        painter.drawEllipse(centre, circle.radius * unit, circle.radius * unit);
    }
    return image;
}

// The same circles as a scalable icon of the desktop theme.
QByteArray IconSvg() {
    QByteArray svg =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" "
        "viewBox=\"0 0 32 32\">\n";
    for (const Circle& circle : IconCircles()) {
        const QString colour = QColor(circle.colour).name();
        const QString paint =
            circle.width == 0 ? QStringLiteral("fill=\"%1\"").arg(colour)
                              : QStringLiteral("fill=\"none\" stroke=\"%1\" stroke-width=\"%2\"")
                                    .arg(colour)
                                    .arg(circle.width);
        svg += QStringLiteral("  <circle cx=\"%1\" cy=\"%2\" r=\"%3\" %4/>\n")
                   .arg(circle.centre.x())
                   .arg(circle.centre.y())
                   .arg(circle.radius)
                   .arg(paint)
                   .toUtf8();
    }
    return svg + "</svg>\n";
}

// Maps a drawing made of palette colours onto the palette, one index per pixel.
std::vector<png_byte> PaletteIndexes(const QImage& image) {
    std::vector<png_byte> indexes;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            const QRgb colour = qAlpha(pixel) == 0 ? Palette16[0] : pixel;
            const auto* found = std::find(Palette16.begin(), Palette16.end(), colour);
            if (found == Palette16.end()) {
                Fail(QStringLiteral("pixel %1,%2 is no palette colour").arg(x).arg(y));
            }
            indexes.push_back(static_cast<png_byte>(found - Palette16.begin()));
        }
    }
    return indexes;
}

// Qt writes palette PNGs with 8 bits a pixel; a 16-colour icon takes 4.
void SaveSixteenColours(const QImage& image, const QString& path) {
    std::vector<png_byte> indexes = PaletteIndexes(image);
    std::array<png_color, 16> colours{};
    std::array<png_byte, 16> alphas{};
    for (std::size_t i = 0; i < Palette16.size(); ++i) {
        colours[i] = {static_cast<png_byte>(qRed(Palette16[i])),
                      static_cast<png_byte>(qGreen(Palette16[i])),
                      static_cast<png_byte>(qBlue(Palette16[i]))};
        alphas[i] = static_cast<png_byte>(qAlpha(Palette16[i]));
    }

    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (file == nullptr) {
        Fail(QStringLiteral("cannot write %1").arg(path));
    }
    // The error handler leaves the program, so libpng never needs a jump back.
    png_structp png = png_create_write_struct(
        PNG_LIBPNG_VER_STRING, nullptr,
        [](png_structp, png_const_charp message) { Fail(QString::fromLocal8Bit(message)); },
        nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()),
                 static_cast<png_uint_32>(image.height()), 4, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
    png_set_tRNS(png, info, alphas.data(), 1, nullptr);
    png_write_info(png, info);
    png_set_packing(png);
    for (int y = 0; y < image.height(); ++y) {
        png_write_row(png, &indexes[static_cast<std::size_t>(y * image.width())]);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(file) != 0) {
        Fail(QStringLiteral("cannot write %1").arg(path));
    }
}

// The window's picture: ping rings spreading over a navy to teal sky, and the program's name.
// Designed at 256 x 374; scale 2 draws the same for screens of twice the density.
QImage DrawPicture(int scale) {
    QImage image(256 * scale, 374 * scale, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.scale(scale, scale);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient sky(0, 0, 0, 374);
    sky.setColorAt(0, QColor(Navy));
    sky.setColorAt(1, QColor(0, 72, 96));
    const QRect designed(0, 0, 256, 374);
    painter.fillRect(designed, sky);

    const QPointF centre(128, 150);
    QRadialGradient glow(centre, 120);
    glow.setColorAt(0, QColor(0, 160, 176, 110));
    glow.setColorAt(1, QColor(0, 160, 176, 0));
    painter.fillRect(designed, glow);

    painter.setBrush(Qt::NoBrush);
    for (int ring = 0; ring < 7; ++ring) {
        QColor colour(Aqua);
        colour.setAlpha(200 - ring * 26);
        painter.setPen(QPen(colour, 2));
        const qreal radius = 14 + ring * 24;
        painter.drawEllipse(centre, radius, radius);
    }

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(White));
    painter.drawEllipse(centre, 5, 5);
    painter.setBrush(QColor(Lime));
    struct Blip {
        qreal radius;
        qreal degrees;
    };
    for (const Blip blip : {Blip{86, -40}, Blip{110, 200}, Blip{62, 110}}) {
        const qreal angle = blip.degrees * std::numbers::pi / 180;
        painter.drawEllipse(centre + blip.radius * QPointF(std::cos(angle), std::sin(angle)), 4, 4);
    }

    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(44);
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(QColor(White));
    painter.drawText(QRectF(0, 270, 256, 56), Qt::AlignCenter, QStringLiteral("Zentrel"));

    QFont subtitle(QStringLiteral("DejaVu Sans"));
    subtitle.setPixelSize(14);
    painter.setFont(subtitle);
    painter.setPen(QColor(128, 224, 224));
    painter.drawText(QRectF(0, 324, 256, 24), Qt::AlignCenter,
                     QStringLiteral("Pings IP Addresses"));
    return image;
}

void Save(const QImage& image, const QString& path, const char* format, int quality = -1) {
    if (!QDir().mkpath(QFileInfo(path).path()) || !image.save(path, format, quality)) {
        Fail(QStringLiteral("cannot write %1").arg(path));
    }
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    if (argc != 3) {
        Fail(QStringLiteral("usage: make_assets <res folder> <icon theme folder>"));
    }
    const QDir res(QString::fromLocal8Bit(argv[1]));
    const QDir theme(QString::fromLocal8Bit(argv[2]));

    Save(DrawPicture(1), res.filePath(QStringLiteral("picture.jpg")), "JPEG", 90);
    Save(DrawPicture(2), res.filePath(QStringLiteral("picture@2x.jpg")), "JPEG", 90);
    // The image list's 32 x 32 set, side by side in index order.
    QImage images(32 * ListImageCount(), 32, QImage::Format_ARGB32);
    images.fill(Qt::transparent);
    QPainter strip(&images);
    for (int i = 0; i < ListImageCount(); ++i) {
        strip.drawImage(32 * i, 0, DrawListImage(i, 2));
    }
    strip.end();
    Save(images, res.filePath(QStringLiteral("images@2x.png")), "PNG");
    SaveSixteenColours(DrawIcon(32, true), res.filePath(QStringLiteral("mainicon.png")));
    SaveSixteenColours(DrawIcon(16, true), res.filePath(QStringLiteral("windowicon.png")));
    for (const int size : {22, 24, 48, 64, 128, 256}) {
        Save(DrawIcon(size, false),
             theme.filePath(QStringLiteral("%1x%1/apps/zentrel.png").arg(size)), "PNG");
    }
    const QString svgPath = theme.filePath(QStringLiteral("scalable/apps/zentrel.svg"));
    QFile svg(svgPath);
    if (!QDir().mkpath(QFileInfo(svgPath).path()) || !svg.open(QIODevice::WriteOnly) ||
        svg.write(IconSvg()) < 0 || !svg.flush()) {
        Fail(QStringLiteral("cannot write %1").arg(svgPath));
    }
    return 0;
}
