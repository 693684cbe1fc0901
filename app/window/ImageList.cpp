/*
 * Paints every picture from vector shapes on a 16-unit grid instead of loading image files.
 * Picture renders one drawing at 1x and 2x into a single icon. BuiltInImages first fills all
 * Img::BuiltInCount slots with marked pages, then overwrites the slots named in Img with their own
 * drawings. TImageList starts from that list and grows through Add. Truncate cuts it back to a
 * given count. ShortcutButtonImage and ProgramIcon use the same helpers for pictures that stay
 * outside the list.
 */
#include "app/window/ImageList.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

// Indexes below Img::BuiltInCount are therefore always the Img constants.
TImageList::TImageList() : images_(BuiltInImages()) {}

int TImageList::Add(const QIcon& icon) {
    images_.append(icon);
    // The new image is the last one: with the 38 built-ins, the first Add returns 38.
    return Count() - 1;
}

QIcon TImageList::Icon(int index) const {
    // An out-of-range index gives a null icon instead of failing, so a stale index shows no
    // picture.
    if (index < 0 || index >= Count()) return {};
    return images_[index];
}

void TImageList::Truncate(int count) {
    // A negative count clears the list. A count at or above Count() changes nothing, so Truncate
    // never grows the list.
    if (count < 0) count = 0;
    if (count < Count()) images_.resize(count);
}

namespace {

using Draw = std::function<void(QPainter&)>;

// A 16 x 16 picture, painted at twice the resolution for dense screens.
QIcon Picture(const Draw& draw, int size = 16) {
    QIcon icon;
    // Scale 1 gives a 16 x 16 pixmap and scale 2 a 32 x 32 one; the icon holds both.
    for (int scale : {1, 2}) {
        QPixmap pm(size * scale, size * scale);
        // Transparent fill, so only the painted shapes show around the picture.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // The factor maps the 16-unit drawing onto the pixmap. For size 16 at scale 2 it is 2.0,
        // so a drawing's coordinates always span 0 to 16.
        p.scale(scale * size / 16.0, scale * size / 16.0);
        draw(p);
        // The painter is ended before the pixmap is handed to the icon, so the painting is
        // complete when it is taken.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

const QColor kOutline(70, 70, 70);
const QColor kPaper(250, 250, 250);
const QColor kFolder(236, 190, 80);
const QColor kFolderDark(196, 146, 40);
const QColor kBlue(40, 110, 200);
const QColor kGreen(37, 150, 40);
const QColor kRed(200, 40, 40);
const QColor kGold(214, 168, 30);

// A sheet of paper with a folded corner.
void Page(QPainter& p, const QColor& fill = kPaper) {
    QPainterPath path;
    // Coordinates ending in .5 put 1-unit lines on pixel centres at scale 1, so they are not
    // smeared across two pixels.
    path.moveTo(3.5, 1.5);
    path.lineTo(10, 1.5);
    path.lineTo(13.5, 5);
    path.lineTo(13.5, 14.5);
    path.lineTo(3.5, 14.5);
    path.closeSubpath();
    p.setPen(QPen(kOutline, 1));
    p.setBrush(fill);
    p.drawPath(path);
    p.setBrush(Qt::NoBrush);
    // The fold runs from the cut corner's two points, (10, 1.5) and (13.5, 5), through the inner
    // corner (10, 5).
    p.drawPolyline(QPolygonF({QPointF(10, 1.5), QPointF(10, 5), QPointF(13.5, 5)}));
}

void TextLines(QPainter& p, double left = 5.5, double right = 11.5) {
    p.setPen(QPen(QColor(120, 120, 120), 1));
    // Four rules two units apart, between left and right.
    for (double y : {7.0, 9.0, 11.0, 13.0}) p.drawLine(QPointF(left, y), QPointF(right, y));
}

void FolderShape(QPainter& p, bool open = false) {
    p.setPen(QPen(kFolderDark, 1));
    p.setBrush(kFolderDark);
    // The tab is drawn first, so the body, starting at y 5, covers the lower part of the tab's 3.5
    // to 5.5 span.
    p.drawRect(QRectF(1.5, 3.5, 5, 2));
    p.setBrush(kFolder);
    // The open folder has a body two units narrower and a lighter slanted flap over it, drawn last
    // so it sits in front.
    if (open) {
        p.drawRect(QRectF(1.5, 5, 11, 8.5));
        QPainterPath flap;
        flap.moveTo(3.5, 8);
        flap.lineTo(15, 8);
        flap.lineTo(12.5, 13.5);
        flap.lineTo(1.5, 13.5);
        flap.closeSubpath();
        p.setBrush(QColor(248, 214, 120));
        p.drawPath(flap);
    } else {
        p.drawRect(QRectF(1.5, 5, 13, 8.5));
    }
}

// A padlock; open lifts the shackle to one side.
void Lock(QPainter& p, double x, double y, double s, bool open = false) {
    // save, translate, scale and restore keep the caller's painter state unchanged. x and y place
    // the lock's top left, and s scales it within the 16-unit grid.
    p.save();
    p.translate(x, y);
    p.scale(s, s);
    p.setPen(QPen(QColor(90, 90, 90), 1.6));
    p.setBrush(Qt::NoBrush);
    // Qt arc angles are in sixteenths of a degree, so 0 to 180 * 16 is the upper half-ellipse.
    if (open)
        p.drawArc(QRectF(4.5, 0.5, 6, 8), 0, 180 * 16);
    else
        p.drawArc(QRectF(2.5, 0.5, 6, 8), 0, 180 * 16);
    // The open shackle is shifted two units right and keeps only its right leg, so its left end
    // floats above the body. The closed one has both legs, at 2.5 and 8.5, reaching the body at y
    // 6.
    if (open) {
        p.drawLine(QPointF(10.5, 4.5), QPointF(10.5, 6));
    } else {
        p.drawLine(QPointF(2.5, 4.5), QPointF(2.5, 6));
        p.drawLine(QPointF(8.5, 4.5), QPointF(8.5, 6));
    }
    p.setPen(QPen(QColor(150, 110, 0), 1));
    p.setBrush(kGold);
    p.drawRoundedRect(QRectF(0.5, 6, 10, 7.5), 1.2, 1.2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(80, 60, 0));
    p.drawEllipse(QPointF(5.5, 9.3), 1.2, 1.2);
    p.restore();
}

void Key(QPainter& p) {
    p.setPen(QPen(QColor(150, 110, 0), 1));
    p.setBrush(kGold);
    p.drawEllipse(QRectF(1.5, 1.5, 6, 6));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(3.5, 3.5, 2, 2));
    // A thicker pen for the shaft and the two bits.
    p.setPen(QPen(QColor(150, 110, 0), 2));
    p.drawLine(QPointF(6.5, 6.5), QPointF(14, 14));
    p.drawLine(QPointF(11, 11), QPointF(13, 9));
    p.drawLine(QPointF(12.8, 12.8), QPointF(14.5, 11));
}

void Arrow(QPainter& p, bool right, const QColor& color = kBlue) {
    p.save();
    // The right arrow is the left one mirrored: translate(16) with scale(-1) maps x to 16 - x, so
    // the tip at 1.5 lands at 14.5.
    if (right) {
        p.translate(16, 0);
        p.scale(-1, 1);
    }
    QPainterPath path;
    path.moveTo(1.5, 8);
    path.lineTo(8, 2);
    path.lineTo(8, 5.5);
    path.lineTo(14.5, 5.5);
    path.lineTo(14.5, 10.5);
    path.lineTo(8, 10.5);
    path.lineTo(8, 14);
    path.closeSubpath();
    p.setPen(QPen(color.darker(140), 1));
    p.setBrush(color);
    p.drawPath(path);
    p.restore();
}

void Cross(QPainter& p, const QRectF& r, const QColor& color, double width) {
    // Round caps keep the ends of the cross soft at both widths used.
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
}

void Letter(QPainter& p, const QString& letter, const QColor& color) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // A 9 x 9 badge in the lower left of the page, with the letter centred in it.
    p.drawRoundedRect(QRectF(1, 6, 9, 9), 1.5, 1.5);
    QFont f;
    f.setPixelSize(8);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(1, 6, 9, 9), Qt::AlignCenter, letter);
}

void Monitor(QPainter& p) {
    p.setPen(QPen(kOutline, 1));
    p.setBrush(QColor(90, 150, 220));
    p.drawRect(QRectF(1.5, 2.5, 13, 9));
    p.setBrush(QColor(150, 150, 150));
    p.drawRect(QRectF(5.5, 12.5, 5, 1));
    p.drawRect(QRectF(3.5, 13.5, 9, 1));
}

void Magnifier(QPainter& p) {
    p.setPen(QPen(kOutline, 1.5));
    p.setBrush(QColor(200, 230, 255));
    p.drawEllipse(QRectF(1.5, 1.5, 8.5, 8.5));
    p.setPen(QPen(QColor(120, 80, 40), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(9.5, 9.5), QPointF(14, 14));
}

void CurvedArrow(QPainter& p) {
    p.setPen(QPen(kGreen, 2));
    p.setBrush(Qt::NoBrush);
    // The arc starts at 60 degrees and spans 270, leaving a gap at the upper right where the head
    // is drawn.
    p.drawArc(QRectF(2.5, 2.5, 11, 11), 60 * 16, 270 * 16);
    QPainterPath head;
    head.moveTo(9, 0.5);
    head.lineTo(14, 3.5);
    head.lineTo(9.5, 6.5);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawPath(head);
}

void Clipboard(QPainter& p) {
    p.setPen(QPen(QColor(110, 70, 30), 1));
    p.setBrush(QColor(190, 140, 80));
    p.drawRoundedRect(QRectF(2.5, 2.5, 11, 12), 1, 1);
    p.setBrush(kPaper);
    p.drawRect(QRectF(4.5, 4.5, 7, 8.5));
    p.setBrush(QColor(160, 160, 160));
    p.drawRect(QRectF(5.5, 1.5, 5, 2.5));
    TextLines(p, 5.5, 10.5);
}

void LinkArrow(QPainter& p) {
    p.setPen(QPen(kOutline, 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(0.5, 7.5, 8, 8));
    p.setPen(QPen(kBlue, 1.6));
    p.setBrush(Qt::NoBrush);
    QPainterPath curve;
    curve.moveTo(2.5, 13.5);
    curve.cubicTo(2.5, 10, 4, 9.5, 6.5, 9.5);
    p.drawPath(curve);
    QPainterPath head;
    head.moveTo(6, 7);
    head.lineTo(8.5, 9.5);
    head.lineTo(6, 12);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawPath(head);
}

// A plain page with a small coloured mark, for the pictures no control uses.
Draw MarkedPage(const QColor& mark) {
    // The colour is captured by value, so the returned drawing does not depend on the caller's
    // argument.
    return [mark](QPainter& p) {
        Page(p);
        p.setPen(Qt::NoPen);
        p.setBrush(mark);
        p.drawEllipse(QRectF(6, 8, 5, 5));
    };
}

}  // namespace

QList<QIcon> BuiltInImages() {
    // The list is sized to the full built-in count up front, so the assignments by Img index below
    // stay in range.
    QList<QIcon> list(Img::BuiltInCount);
    // Pictures that no control uses: plain pages with a mark of their own colour.
    for (int i = 0; i < Img::BuiltInCount; ++i)
        list[i] = Picture(MarkedPage(QColor::fromHsv((i * 37) % 360, 90, 200)));

    list[Img::NoExtension] = Picture([](QPainter& p) { Page(p); });
    list[Img::Folder] = Picture([](QPainter& p) { FolderShape(p); });
    list[Img::ProtectedFile] = Picture([](QPainter& p) {
        Page(p, QColor(255, 246, 215));
        Lock(p, 4.5, 4, 0.8);
    });
    list[Img::Decode] = Picture([](QPainter& p) { Lock(p, 2.5, 1.5, 1.05, true); });
    list[Img::Encode] = Picture([](QPainter& p) { Lock(p, 2.5, 1.5, 1.05); });
    list[Img::Delete] = Picture([](QPainter& p) { Cross(p, QRectF(3, 3, 10, 10), kRed, 2.6); });
    list[Img::Desktop] = Picture([](QPainter& p) { Monitor(p); });
    list[Img::Fallback] = Picture([](QPainter& p) {
        Page(p);
        QFont f;
        f.setPixelSize(9);
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor(120, 120, 120));
        p.drawText(QRectF(3.5, 4.5, 10, 10), Qt::AlignCenter, QStringLiteral("?"));
    });
    list[Img::Properties] = Picture([](QPainter& p) {
        Page(p);
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawEllipse(QRectF(7.5, 5, 2, 2));
        p.drawRect(QRectF(7.6, 8, 1.8, 5));
    });
    // The back page is shifted up-left and shrunk inside save/restore. The front page's transform
    // then starts from the untransformed painter, and its text lines are drawn within that
    // transform.
    list[Img::Copy] = Picture([](QPainter& p) {
        p.save();
        p.translate(-2, -1);
        p.scale(0.85, 0.85);
        Page(p);
        p.restore();
        p.translate(3, 2);
        p.scale(0.85, 0.85);
        Page(p);
        TextLines(p, 5.5, 11.5);
    });
    list[Img::Search] = Picture([](QPainter& p) { Magnifier(p); });
    list[Img::CancelSearch] = Picture([](QPainter& p) {
        p.setPen(QPen(kRed.darker(130), 1));
        p.setBrush(kRed);
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        Cross(p, QRectF(5, 5, 6, 6), Qt::white, 2);
    });
    list[Img::Open] = Picture([](QPainter& p) { FolderShape(p, true); });
    list[Img::Refresh] = Picture([](QPainter& p) { CurvedArrow(p); });
    list[Img::Insert] = Picture([](QPainter& p) { Clipboard(p); });
    list[Img::ChangePassword] = Picture([](QPainter& p) { Key(p); });
    list[Img::Back] = Picture([](QPainter& p) { Arrow(p, false); });
    list[Img::Forward] = Picture([](QPainter& p) { Arrow(p, true); });
    list[Img::Link] = Picture([](QPainter& p) { LinkArrow(p); });
    list[Img::WordDocument] = Picture([](QPainter& p) {
        Page(p);
        Letter(p, QStringLiteral("W"), kBlue);
    });
    list[Img::ExcelDocument] = Picture([](QPainter& p) {
        Page(p);
        Letter(p, QStringLiteral("X"), kGreen);
    });
    list[Img::PowerPointDocument] = Picture([](QPainter& p) {
        Page(p);
        Letter(p, QStringLiteral("P"), QColor(210, 90, 30));
    });
    list[Img::TextDocument] = Picture([](QPainter& p) {
        Page(p);
        TextLines(p);
    });
    return list;
}

QIcon ShortcutButtonImage() {
    // White covers part of the monitor's screen. The link arrow is then drawn at 0.6 scale,
    // shifted into that corner.
    return Picture([](QPainter& p) {
        Monitor(p);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(7, 6, 7, 8));
        p.translate(6.5, -1.5);
        p.scale(0.6, 0.6);
        LinkArrow(p);
    });
}

QIcon ProgramIcon() {
    QIcon icon;
    // Painted directly at four sizes instead of through Picture. The factor size / 16 maps the
    // grid, e.g. 48 gives 3.
    for (int size : {16, 32, 48, 64}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 16.0, size / 16.0);
        FolderShape(p);
        Lock(p, 5.5, 4.5, 0.8);
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}
