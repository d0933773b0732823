#include "platform/vcl/ImageDrawing.h"

#include <QPainter>
#include <array>
#include <vector>

namespace {

constexpr int Side = 16;

constexpr QRgb Transparent = 0;
constexpr QRgb Black = 0xff000000;
constexpr QRgb White = 0xffffffff;
constexpr QRgb Grey = 0xff808080;
constexpr QRgb Silver = 0xffc0c0c0;
constexpr QRgb Yellow = 0xffffff00;
constexpr QRgb Gold = 0xffffc800;
constexpr QRgb Brown = 0xff806000;
constexpr QRgb Red = 0xffe00000;
constexpr QRgb DarkRed = 0xff800000;
constexpr QRgb Green = 0xff00b000;
constexpr QRgb DarkGreen = 0xff006000;
constexpr QRgb Blue = 0xff0040e0;
constexpr QRgb Navy = 0xff000080;

// One stroke of a picture, in the pixel grid of a 16 x 16 image.
struct Shape {
    enum Kind {
        Fill,  // the polygon through the points, filled with colour
        Line,  // the polyline through the points, width pixels wide
        Dot,   // the ellipse in the box between the two points
    };
    Kind kind;
    QRgb colour;
    QRgb edge;  // Transparent: no outline
    qreal width;
    std::vector<QPointF> points;
};
using Picture = std::vector<Shape>;

const std::array<Picture, 11>& Pictures() {
    static const std::array<Picture, 11> pictures = {{
        // 0: a yellow question mark.
        {{Shape::Line,
          Yellow,
          Brown,
          2,
          {{3.5, 5.5}, {4, 3.5}, {6, 2}, {10, 2}, {12, 3.5}, {12, 5.5}, {8, 8.5}, {8, 10}}},
         {Shape::Dot, Yellow, Brown, 0, {{6, 12}, {10, 15.5}}}},
        // 1: a closed folder.
        {{Shape::Fill, Gold, Brown, 0, {{1, 3}, {6, 3}, {7, 4}, {14, 4}, {14, 13}, {1, 13}}},
         {Shape::Line, Yellow, Transparent, 1, {{2, 6}, {13, 6}}}},
        // 2: a page of text.
        {{Shape::Fill, White, Grey, 0, {{3, 1}, {10, 1}, {13, 4}, {13, 14}, {3, 14}}},
         {Shape::Line, Grey, Transparent, 1, {{10, 1}, {10, 4}, {13, 4}}},
         {Shape::Line, Navy, Transparent, 1, {{5, 7}, {11, 7}}},
         {Shape::Line, Navy, Transparent, 1, {{5, 9}, {11, 9}}},
         {Shape::Line, Navy, Transparent, 1, {{5, 11}, {9, 11}}}},
        // 3: a blue ball.
        {{Shape::Dot, Blue, Navy, 0, {{2, 2}, {14, 14}}},
         {Shape::Dot, White, Transparent, 0, {{5, 4}, {8, 7}}}},
        // 4: a green arrow to the right.
        {{Shape::Fill,
          Green,
          DarkGreen,
          0,
          {{1, 6}, {8, 6}, {8, 2}, {14, 8}, {8, 14}, {8, 10}, {1, 10}}}},
        // 5: a warning sign.
        {{Shape::Fill, Yellow, Brown, 0, {{8, 1}, {15, 14}, {1, 14}}},
         {Shape::Line, Black, Transparent, 2, {{8, 5}, {8, 9}}},
         {Shape::Dot, Black, Transparent, 0, {{7, 11}, {9, 13}}}},
        // 6: an hourglass.
        {{Shape::Fill,
          Silver,
          Grey,
          0,
          {{3, 1}, {13, 1}, {13, 2}, {9, 8}, {13, 14}, {13, 15}, {3, 15}, {3, 14}, {7, 8}, {3, 2}}},
         {Shape::Fill, Gold, Transparent, 0, {{5, 13}, {8, 10}, {11, 13}}}},
        // 7: an open yellow folder.
        {{Shape::Fill, Gold, Brown, 0, {{1, 13}, {1, 3}, {5, 3}, {6, 4}, {12, 4}, {12, 7}}},
         {Shape::Fill, Yellow, Brown, 0, {{1, 13}, {4, 7}, {15, 7}, {12, 13}}}},
        // 8: a red cross.
        {{Shape::Fill,
          Red,
          DarkRed,
          0,
          {{2, 5},
           {5, 2},
           {8, 5},
           {11, 2},
           {14, 5},
           {11, 8},
           {14, 11},
           {11, 14},
           {8, 11},
           {5, 14},
           {2, 11},
           {5, 8}}}},
        // 9: a clock.
        {{Shape::Dot, White, Black, 0, {{1, 1}, {15, 15}}},
         {Shape::Line, Black, Transparent, 1, {{8, 4}, {8, 8}, {11, 10}}}},
        // 10: a green tick.
        {{Shape::Line, Green, DarkGreen, 2, {{3, 8}, {6, 11}, {13, 4}}}},
    }};
    return pictures;
}

QPen Stroke(QRgb colour, qreal width) {
    return QPen(QColor(colour), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Drawn without antialiasing, every pixel is either the picture or the transparent background,
// so the alpha channel is an exact mask. At scale 2 the same strokes on a grid twice as fine.
QImage Draw(const Picture& picture, int scale) {
    QImage image(Side * scale, Side * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.scale(scale, scale);
    for (const Shape& shape : picture) {
        const QPen edge = shape.edge == Transparent ? QPen(Qt::NoPen) : QPen(QColor(shape.edge));
        switch (shape.kind) {
            case Shape::Fill:
                painter.setPen(edge);
                painter.setBrush(QColor(shape.colour));
                painter.drawPolygon(shape.points.data(), static_cast<int>(shape.points.size()));
                break;
            case Shape::Line:
                if (shape.edge != Transparent) {
                    painter.setPen(Stroke(shape.edge, shape.width + 2));
                    painter.drawPolyline(shape.points.data(),
                                         static_cast<int>(shape.points.size()));
                }
                painter.setPen(Stroke(shape.colour, shape.width));
                painter.drawPolyline(shape.points.data(), static_cast<int>(shape.points.size()));
                break;
            case Shape::Dot:
                painter.setPen(edge);
                painter.setBrush(QColor(shape.colour));
                painter.drawEllipse(QRectF(shape.points.at(0), shape.points.at(1)));
                break;
        }
    }
    painter.end();
    return image;
}

}  // namespace

int ListImageCount() {
    return static_cast<int>(Pictures().size());
}

QImage DrawListImage(int index, int scale) {
    return Draw(Pictures().at(static_cast<std::size_t>(index)), scale);
}
