#include "platform/vcl/JpegImage.h"

// libjpeg's header needs the size types declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <string>

#include "core/Exceptions.h"

namespace {

// Beyond any picture this program stores; a damaged header must not make us allocate gigabytes.
constexpr JDIMENSION MaxSide = 8192;

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// The decompressor and its error manager live in the caller's frame, not in the frame that
// calls setjmp, so their contents are well defined after a jump back.
struct Decoder {
    jpeg_decompress_struct cinfo{};
    ErrorManager error{};
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    auto* error = reinterpret_cast<ErrorManager*>(cinfo->err);
    cinfo->err->format_message(cinfo, error->message);
    std::longjmp(error->jump, 1);
}

// Keeps the first warning's text instead of printing it; trace messages are dropped.
void EmitMessage(j_common_ptr cinfo, int level) {
    auto* error = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (level < 0 && error->pub.num_warnings++ == 0) {
        cinfo->err->format_message(cinfo, error->message);
    }
}

// Runs the whole decompression into *image. A libjpeg failure jumps back into this frame, past
// every call in between, so nothing here may own a resource or have a destructor to run.
bool Decompress(Decoder* decoder, const unsigned char* data, unsigned long size, QImage* image) {
    jpeg_decompress_struct* cinfo = &decoder->cinfo;
    cinfo->err = jpeg_std_error(&decoder->error.pub);
    decoder->error.pub.error_exit = ErrorExit;
    decoder->error.pub.emit_message = EmitMessage;
    if (setjmp(decoder->error.jump) != 0) {
        jpeg_destroy_decompress(cinfo);
        return false;
    }
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, data, size);
    jpeg_read_header(cinfo, TRUE);
    if (cinfo->image_width > MaxSide || cinfo->image_height > MaxSide) {
        std::snprintf(decoder->error.message, sizeof decoder->error.message,
                      "Picture of %u x %u pixels is too large", cinfo->image_width,
                      cinfo->image_height);
        jpeg_destroy_decompress(cinfo);
        return false;
    }
    cinfo->out_color_space = JCS_RGB;
    jpeg_start_decompress(cinfo);
    // The temporary is gone before the next libjpeg call can jump.
    *image = QImage(static_cast<int>(cinfo->output_width), static_cast<int>(cinfo->output_height),
                    QImage::Format_RGB888);
    if (image->isNull()) {
        std::snprintf(decoder->error.message, sizeof decoder->error.message,
                      "Not enough memory for the picture");
        jpeg_destroy_decompress(cinfo);
        return false;
    }
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = image->scanLine(static_cast<int>(cinfo->output_scanline));
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_decompress(cinfo);
    jpeg_destroy_decompress(cinfo);
    return decoder->error.pub.num_warnings == 0;
}

}  // namespace

QImage DecodeJpeg(QByteArrayView bytes) {
    Decoder decoder;
    QImage image;
    if (!Decompress(&decoder, reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<unsigned long>(bytes.size()), &image)) {
        throw Exception(std::string("JPEG error: ") + decoder.error.message);
    }
    return image;
}
