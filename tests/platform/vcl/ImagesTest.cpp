#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QSet>
#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string_view>

#include "core/Exceptions.h"
#include "core/list/Marks.h"
#include "platform/vcl/ImageList.h"
#include "platform/vcl/JpegImage.h"
#include "platform/vcl/Resources.h"

namespace {

class GuiEnvironment : public testing::Environment {
public:
    void SetUp() override { application_ = std::make_unique<QGuiApplication>(argc_, argv_); }
    void TearDown() override { application_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "images_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QGuiApplication> application_;
};

[[maybe_unused]] testing::Environment* const gui =
    testing::AddGlobalTestEnvironment(new GuiEnvironment);

bool Yellow(QRgb c) {
    return qRed(c) > 200 && qGreen(c) > 180 && qBlue(c) < 100;
}
bool Red(QRgb c) {
    return qRed(c) > 180 && qGreen(c) < 60 && qBlue(c) < 60;
}
bool Green(QRgb c) {
    return qGreen(c) > 140 && qRed(c) < 80 && qBlue(c) < 80;
}

int CountPixels(const QImage& image, bool (*test)(QRgb)) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            count += qAlpha(pixel) == 255 && test(pixel) ? 1 : 0;
        }
    }
    return count;
}

TEST(ImageList, ElevenImagesOfSixteenPixelsWithAnExactMask) {
    const TImageList images;
    ASSERT_EQ(images.Count(), 11);
    QSet<QByteArray> different;
    for (int i = 0; i < images.Count(); ++i) {
        SCOPED_TRACE(i);
        const QImage image = images.Image(i).toImage();
        ASSERT_EQ(image.size(), QSize(16, 16));
        ASSERT_TRUE(image.hasAlphaChannel());
        int opaque = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const int alpha = qAlpha(image.pixel(x, y));
                // A 1-bit mask: a pixel is the picture or the background, never between.
                ASSERT_TRUE(alpha == 0 || alpha == 255) << x << "," << y << ": " << alpha;
                opaque += alpha == 255 ? 1 : 0;
            }
        }
        EXPECT_GT(opaque, 20) << "picture too thin to see";
        EXPECT_LT(opaque, 16 * 16) << "no transparent background";
        EXPECT_FALSE(images.Icon(i).isNull());
        different.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()),
                                    static_cast<qsizetype>(image.sizeInBytes())));
    }
    EXPECT_EQ(different.size(), images.Count()) << "two indexes show the same picture";
}

// The images that something shows: each mark's, and the Open button's.
std::set<int> NamedImages() {
    std::set<int> named{OpenFolderImage};
    for (const MarkKind& kind : MarkKinds) {
        named.insert(kind.mark);
    }
    return named;
}

TEST(ImageList, HoldsEveryImageNamedEachItsOwn) {
    const std::set<int> named = NamedImages();
    EXPECT_EQ(named.size(), MarkKinds.size() + 1) << "two marks, or a mark and the folder, share";
    const TImageList images;
    for (const int index : named) {
        EXPECT_GE(index, 0);
        EXPECT_LT(index, images.Count());
    }
}

struct ShownImage {
    int index;
    const char* picture;
    bool (*colour)(QRgb);
};

void PrintTo(const ShownImage& image, std::ostream* out) {
    *out << image.picture;
}

class ShownImages : public testing::TestWithParam<ShownImage> {};

// Each shown image is drawn in its own colour and holds none of the other marks' colours.
TEST_P(ShownImages, ShowTheirColour) {
    const TImageList images;
    const QImage image = images.Image(GetParam().index).toImage();
    EXPECT_GE(CountPixels(image, GetParam().colour), 20) << GetParam().picture;
    for (bool (*other)(QRgb) : {Yellow, Red, Green}) {
        if (other != GetParam().colour) {
            EXPECT_EQ(CountPixels(image, other), 0) << GetParam().picture;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Marks, ShownImages,
                         testing::Values(ShownImage{MarkNotProbed, "yellow question mark", Yellow},
                                         ShownImage{OpenFolderImage, "open yellow folder", Yellow},
                                         ShownImage{MarkNoReply, "red cross", Red},
                                         ShownImage{MarkReplied, "green tick", Green}));

TEST(Icons, SixteenColoursAtTheirSizes) {
    struct Case {
        const char* name;
        QIcon icon;
        int side;
    } cases[] = {
        {"application icon", ApplicationIcon(), 32},
        {"window icon", WindowIcon(), 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.icon.availableSizes().contains(QSize(c.side, c.side)));
        const QImage image = c.icon.pixmap(c.side).toImage();
        ASSERT_EQ(image.size(), QSize(c.side, c.side));
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                colours.insert(image.pixel(x, y));
            }
        }
        EXPECT_LE(colours.size(), 16);
        EXPECT_GE(colours.size(), 4) << "hardly a picture";
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "corner not transparent";

        // The green reply dot is a disc: its pixels are the same seen from either side of
        // its centre, with no lone pixel on one side.
        QSet<QPoint> dot;
        QRect box;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixel(x, y) == 0xff00ff00) {
                    dot.insert(QPoint(x, y));
                    box |= QRect(x, y, 1, 1);
                }
            }
        }
        ASSERT_FALSE(dot.isEmpty()) << "no reply dot";
        for (const QPoint pixel : dot) {
            const QPoint mirrored = box.topLeft() + box.bottomRight() - pixel;
            EXPECT_TRUE(dot.contains(mirrored))
                << "lone dot pixel at " << pixel.x() << "," << pixel.y();
            const QPoint turned(box.left() + (pixel.y() - box.top()),
                                box.top() + (pixel.x() - box.left()));
            EXPECT_TRUE(dot.contains(turned))
                << "lone dot pixel at " << pixel.x() << "," << pixel.y();
        }
    }
}

// The application's icon is the one 32 x 32 image; the window offers its icon at every size
// drawn, so that no title bar or task switcher scales a small one up.
TEST(Icons, WindowIconAtEverySize) {
    EXPECT_EQ(ApplicationIcon().availableSizes(), QList<QSize>{QSize(32, 32)});
    const QIcon icon = WindowIcon();
    QList<int> sides;
    for (const QSize size : icon.availableSizes()) {
        EXPECT_EQ(size.width(), size.height());
        sides << size.width();
    }
    std::sort(sides.begin(), sides.end());
    EXPECT_EQ(sides, (QList<int>{16, 22, 24, 32, 48, 64, 128, 256}));
    for (const int side : sides) {
        SCOPED_TRACE(side);
        const QImage image = icon.pixmap(side).toImage();
        ASSERT_EQ(image.size(), QSize(side, side));
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "corner not transparent";
        EXPECT_EQ(qAlpha(image.pixel(side / 2, side / 2)), 255) << "no disc in the middle";
    }
}

TEST(Picture, DecodesToItsSizeAndIsNoBlank) {
    const QImage picture = Picture();
    ASSERT_EQ(picture.size(), QSize(256, 374));
    QSet<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 4) {
        for (int x = 0; x < picture.width(); x += 4) {
            colours.insert(picture.pixel(x, y));
        }
    }
    EXPECT_GT(colours.size(), 100);
    // The top corner is the window's navy: red and blue in their places.
    const QRgb corner = picture.pixel(2, 2);
    EXPECT_LT(qRed(corner), 40);
    EXPECT_LT(qGreen(corner), 40);
    EXPECT_GT(qBlue(corner), 90);
}

namespace {

// The share of pixels that differ between two images of the same size.
double ShareDiffering(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int differing = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int column = 0; column < x.width(); ++column) {
            differing += x.pixel(column, row) != y.pixel(column, row);
        }
    }
    return double(differing) / (x.width() * x.height());
}

}  // namespace

// At 2x the marks, the folder and the picture come from images made for that density, not
// from the 1x ones blown up; at 1x they are the 1x images exactly.
TEST(SharpImages, TwiceTheDensityHasImagesOfItsOwn) {
    const TImageList images;
    for (const int index : NamedImages()) {
        SCOPED_TRACE(index);
        const QImage single = images.Image(index).toImage();
        EXPECT_EQ(images.Icon(index).pixmap(QSize(16, 16), 1.0).toImage(), single);
        const QImage twice = images.Icon(index).pixmap(QSize(16, 16), 2.0).toImage();
        ASSERT_EQ(twice.size(), QSize(32, 32));
        EXPECT_GT(ShareDiffering(twice, single.scaled(32, 32)), 0.02);
        // The same picture: seen from afar, the colours of its pixels are those of the 1x.
        EXPECT_LT(ShareDiffering(twice.scaled(16, 16), single), 0.35);
    }
    const QImage picture = PictureFor(1.0);
    EXPECT_EQ(picture, Picture());
    const QImage sharp = PictureFor(2.0);
    ASSERT_EQ(sharp.size(), QSize(512, 748));
    EXPECT_EQ(sharp.devicePixelRatio(), 2.0);
    EXPECT_GT(ShareDiffering(sharp, picture.scaled(512, 748)), 0.2);
}

// Bytes of the stored picture changed one way; decoding them must fail with a message.
struct Damage {
    const char* note;
    std::function<QByteArray(QByteArray)> apply;
    const char* says = "";
};

void PrintTo(const Damage& damage, std::ostream* out) {
    *out << damage.note;
}

class DamagedPicture : public testing::TestWithParam<Damage> {};

TEST_P(DamagedPicture, ThrowsInsteadOfShowingIt) {
    const QByteArray bytes = GetParam().apply(PictureJpeg());
    try {
        DecodeJpeg(bytes);
        FAIL() << "decoded";
    } catch (const Exception& failure) {
        EXPECT_THAT(failure.Message(), testing::StartsWith("JPEG error: "));
        EXPECT_THAT(failure.Message(), testing::HasSubstr(GetParam().says));
        EXPECT_GT(failure.Message().size(), std::string_view("JPEG error: ").size());
    }
}

// Sets the frame size in the start-of-frame segment, found by walking the segments.
QByteArray WithFrameSize(QByteArray bytes, int width, int height) {
    qsizetype at = 2;
    while (at + 9 < bytes.size() && static_cast<unsigned char>(bytes[at + 1]) != 0xc0) {
        at += 2 + (static_cast<unsigned char>(bytes[at + 2]) << 8) +
              static_cast<unsigned char>(bytes[at + 3]);
    }
    if (at + 9 >= bytes.size()) {
        ADD_FAILURE() << "the picture has no baseline frame";
        return bytes;
    }
    bytes[at + 5] = static_cast<char>(height >> 8);
    bytes[at + 6] = static_cast<char>(height & 0xff);
    bytes[at + 7] = static_cast<char>(width >> 8);
    bytes[at + 8] = static_cast<char>(width & 0xff);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Jpeg, DamagedPicture,
    testing::Values(
        Damage{"empty", [](QByteArray) { return QByteArray(); }},
        Damage{"start marker only", [](QByteArray b) { return b.left(2); }},
        Damage{"cut in the header", [](QByteArray b) { return b.left(100); }},
        Damage{"cut in the image data", [](QByteArray b) { return b.left(b.size() / 2); }},
        Damage{"last byte of the end marker missing", [](QByteArray b) { return b.chopped(1); }},
        Damage{"no start marker", [](QByteArray b) { return b.mid(2); }},
        Damage{"image data overwritten",
               [](QByteArray b) {
                   b.replace(b.size() / 2, 64, QByteArray(64, '\xff'));
                   return b;
               }},
        // Must fail before the decoder allocates the frame.
        Damage{"header claims a giant frame",
               [](QByteArray b) { return WithFrameSize(b, 60000, 60000); }, "too large"},
        Damage{"header claims no width", [](QByteArray b) { return WithFrameSize(b, 0, 374); }}));

}  // namespace
