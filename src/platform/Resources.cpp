/*
 * Loads the pictures built into the program. Every loader goes through ReadResource, which links
 * the resources on first use and throws an Exception when a path cannot be opened, so a missing
 * resource never passes as empty data.
 */
#include "platform/Resources.h"

#include <QFile>

#include "core/Exceptions.h"
#include "platform/JpegImage.h"

// Resources compiled into a static library are linked only when something refers to them;
// Q_INIT_RESOURCE is that reference. It must stand outside any namespace.
static void LinkResources() {
    Q_INIT_RESOURCE(zentrel);
}

namespace {

QByteArray ReadResource(const QString& path) {
    // A static local is initialised once, so the resources are registered by the first read and
    // not again.
    [[maybe_unused]] static const bool linked = (LinkResources(), true);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Exception("Resource " + path.toStdString() + " not found");
    }
    return file.readAll();
}

QIcon IconResource(const QString& path) {
    QPixmap pixmap;
    if (!pixmap.loadFromData(ReadResource(path), "PNG")) {
        throw Exception("Resource " + path.toStdString() + " is no picture");
    }
    return QIcon(pixmap);
}

}  // namespace

QIcon ApplicationIcon() {
    return IconResource(QStringLiteral(":/zentrel/mainicon.png"));
}

QIcon WindowIcon() {
    return IconResource(QStringLiteral(":/zentrel/windowicon.png"));
}

QByteArray PictureJpeg() {
    return ReadResource(QStringLiteral(":/zentrel/picture.jpg"));
}

QImage Picture() {
    return DecodeJpeg(PictureJpeg());
}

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
    // Any ratio above 1, such as 1.25, gets the sharp picture. Marked with ratio 2, 200 pixels are
    // laid out as 100, whatever the screen's own ratio.
    sharp.setDevicePixelRatio(2);
    return sharp;
}
