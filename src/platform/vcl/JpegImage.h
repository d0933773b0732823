#pragma once

#include <QByteArrayView>
#include <QImage>

// Decodes a whole JPEG file held in memory with libjpeg. Throws Exception when the bytes are
// no complete, undamaged JPEG picture: libjpeg's warnings about corrupt or missing data count
// as failures, where libjpeg itself would fill the picture up with grey.
//
// Threading contract: none; each call decodes on its own and may run on any thread.
QImage DecodeJpeg(QByteArrayView bytes);
