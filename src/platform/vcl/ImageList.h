#pragma once

#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <vector>

// The toolbar's Open button: an open yellow folder.
constexpr int OpenFolderImage = 7;

// The window's 16x16 images, each with a mask. The marks of the address list (MarkKinds) and
// the toolbar's Open button (OpenFolderImage) name their image by index, so every index keeps
// its picture. The pictures are drawn in code; the ones that neither names are shown nowhere.
//
// Threading contract: create and use on the GUI thread once QApplication exists (pixmaps).
class TImageList : public QObject {
    Q_OBJECT
public:
    explicit TImageList(QObject* parent = nullptr);

    int Count() const { return static_cast<int>(images_.size()); }
    const QPixmap& Image(int index) const { return images_.at(static_cast<std::size_t>(index)); }
    const QIcon& Icon(int index) const { return icons_.at(static_cast<std::size_t>(index)); }

private:
    std::vector<QPixmap> images_;
    std::vector<QIcon> icons_;
};
