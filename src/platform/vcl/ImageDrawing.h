#pragma once

#include <QImage>

// The pictures of the window's image list, drawn from their strokes on a 16 x 16 grid: at
// scale 1 the images the program draws itself, at scale 2 the 32 x 32 set that the asset
// tool stores for screens of twice the density. Shared by both, so the sets stay alike.
int ListImageCount();
QImage DrawListImage(int index, int scale);
