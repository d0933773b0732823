/*
 * Loads the program's pictures from its compiled-in resources. Every loader goes through
 * ReadResource, which links the resources in before the first read. A resource that is absent or
 * does not decode throws Exception, so callers never get a null picture.
 */
#include "platform/vcl/Resources.h"

#include <QFile>

#include "core/Exceptions.h"
#include "platform/vcl/JpegImage.h"

// Resources compiled into a static library are linked only when something refers to them;
// Q_INIT_RESOURCE is that reference. It must stand outside any namespace.
static void LinkResources() {
    Q_INIT_RESOURCE(zentrel);
}

namespace {

QByteArray ReadResource(const QString& path) {
    // A static local is initialised once, so linking happens at the first read and before the file
    // is opened.
    [[maybe_unused]] static const bool linked = (LinkResources(), true);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Exception("Resource " + path.toStdString() + " not found");
    }
    return file.readAll();
}

QPixmap PixmapResource(const QString& path) {
    QPixmap pixmap;
    if (!pixmap.loadFromData(ReadResource(path), "PNG")) {
        throw Exception("Resource " + path.toStdString() + " is no picture");
    }
    return pixmap;
}

}  // namespace

QIcon ApplicationIcon() {
    return QIcon(PixmapResource(QStringLiteral(":/zentrel/mainicon.png")));
}

QIcon WindowIcon() {
    // The first two images are the 16 and 32 pixel ones; the loop adds the other sizes, which is
    // why 32 is not in its list.
    QIcon icon(PixmapResource(QStringLiteral(":/zentrel/windowicon.png")));
    icon.addPixmap(PixmapResource(QStringLiteral(":/zentrel/mainicon.png")));
    for (const int side : {22, 24, 48, 64, 128, 256}) {
        icon.addPixmap(PixmapResource(QStringLiteral(":/zentrel/icons/%1.png").arg(side)));
    }
    return icon;
}

QByteArray PictureJpeg() {
    return ReadResource(QStringLiteral(":/zentrel/picture.jpg"));
}

QImage Picture() {
    return DecodeJpeg(PictureJpeg());
}

// Stays a QImage because TImageList cuts it into tiles: image 3 starts at x = 96.
QImage ListImages2x() {
    QImage images;
    if (!images.loadFromData(ReadResource(QStringLiteral(":/zentrel/images@2x.png")), "PNG")) {
        throw Exception("Resource :/zentrel/images@2x.png is no picture");
    }
    return images;
}

QImage PictureFor(qreal devicePixelRatio) {
    if (devicePixelRatio <= 1) {
        return Picture();
    }
    QImage sharp = DecodeJpeg(ReadResource(QStringLiteral(":/zentrel/picture@2x.jpg")));
    // At ratio 2 the 512 x 748 pixels measure 256 x 374 in layout units. The ratio is fixed, so a
    // screen at 1.25 gets this picture too, scaled down.
    sharp.setDevicePixelRatio(2);
    return sharp;
}
