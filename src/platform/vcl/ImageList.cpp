#include "platform/vcl/ImageList.h"

#include "platform/vcl/ImageDrawing.h"
#include "platform/vcl/Resources.h"

TImageList::TImageList(QObject* parent) : QObject(parent) {
    const QImage sharp = ListImages2x();
    for (int i = 0; i < ListImageCount(); ++i) {
        images_.push_back(QPixmap::fromImage(DrawListImage(i, 1)));
        // Scaled screens take the 32 x 32 image of the same strokes, not the 16 x 16 blown up.
        QIcon& icon = icons_.emplace_back(images_.back());
        icon.addPixmap(QPixmap::fromImage(sharp.copy(i * 32, 0, 32, 32)));
    }
}
