#pragma once

#include <QByteArray>
#include <QIcon>
#include <QImage>

// The pictures stored with the program.
//
// Threading contract: GUI thread only, once QApplication exists (icons are pixmaps).

// MAINICON: the application's icon, one image of 32 x 32 pixels in 16 colours.
QIcon ApplicationIcon();
// The main window's icon: 16 x 16 pixels in 16 colours, and beside it the same picture at every
// other size drawn (22, 24, 32, 48, 64, 128 and 256 pixels), so that a title bar or task
// switcher that wants a larger one shows it sharp rather than scaled up.
QIcon WindowIcon();
// The main window's picture as stored: a JPEG file of 256 x 374 pixels.
QByteArray PictureJpeg();
// The main window's picture, decoded with libjpeg. Throws Exception when it cannot be decoded.
QImage Picture();
// The image list's 32 x 32 set for scaled screens, side by side in index order.
QImage ListImages2x();
// The picture for a screen of that device pixel ratio: as stored, or above a ratio of 1 the
// one of 512 x 748 pixels, drawn for twice the density; either shows as 256 x 374.
QImage PictureFor(qreal devicePixelRatio);
