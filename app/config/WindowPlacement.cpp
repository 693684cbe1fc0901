#include "app/config/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

QPoint CentredWithin(const QSize& frame, const QRect& area, const QRect& screen) {
    QRect r(QPoint(0, 0), frame);
    r.moveCenter(area.center());
    if (screen.isEmpty()) return r.topLeft();
    // Right and bottom edges first, so that a window larger than the screen ends up with its
    // top left corner (and title bar) on it.
    if (r.right() > screen.right()) r.moveRight(screen.right());
    if (r.bottom() > screen.bottom()) r.moveBottom(screen.bottom());
    if (r.left() < screen.left()) r.moveLeft(screen.left());
    if (r.top() < screen.top()) r.moveTop(screen.top());
    return r.topLeft();
}

QRect ScreenAreaOf(const QWidget* widget) {
    return widget ? ScreenAreaAt(widget->window()->frameGeometry()) : ScreenAreaAt(QRect());
}

QRect ScreenAreaAt(const QRect& bounds) {
    const QScreen* screen = bounds.isValid() ? QGuiApplication::screenAt(bounds.center()) : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QRect FittedWithin(const QRect& bounds, const QRect& area) {
    if (area.isEmpty() || area.contains(bounds)) return bounds;
    const int w = std::min(bounds.width(), area.width());
    const int h = std::min(bounds.height(), area.height());
    const int x = std::clamp(bounds.x(), area.left(), area.right() + 1 - w);
    const int y = std::clamp(bounds.y(), area.top(), area.bottom() + 1 - h);
    return QRect(x, y, w, h);
}

QRect FittedWithFrame(const QRect& bounds, const QMargins& frame, const QRect& area) {
    return FittedWithin(bounds.marginsAdded(frame), area).marginsRemoved(frame);
}

QRect OpeningBounds(const QRect& stored, const std::optional<QMargins>& frame, const QRect& area,
                    const QRect& fallback, const QRect& fallbackArea) {
    if (frame) return FittedWithFrame(stored, *frame, area);
    if (area.isEmpty() || area.contains(stored)) return stored;
    return FittedWithin(fallback, fallbackArea);
}

std::optional<QMargins> KnownFrame(const QWidget* window) {
    if (window->windowFlags() & Qt::FramelessWindowHint) return QMargins();
    // The platform window's own margins: the widget's frame geometry may lag behind them
    // while the window manager is still framing the window.
    const QWindow* handle = window->windowHandle();
    if (!window->isVisible() || !handle) return std::nullopt;
    const QMargins frame = handle->frameMargins();
    if (frame.isNull() || frame.left() < 0 || frame.top() < 0 || frame.right() < 0 ||
        frame.bottom() < 0)
        return std::nullopt;
    return frame;
}

namespace {

// The window's frame size; for a window not yet shown, its size plus the frame of like.
QSize FrameSize(const QWidget* window, const QWidget* like) {
    QSize size = window->frameGeometry().size();
    if (window->isVisible() || !like || (window->windowFlags() & Qt::FramelessWindowHint))
        return size;
    const std::optional<QMargins> frame = KnownFrame(like);
    return frame ? size.grownBy(*frame) : size;
}

}  // namespace

void CentreWindowOn(QWidget* window, const QWidget* on) {
    if (!window) return;
    const QWidget* owner = on ? on->window() : nullptr;
    const QRect screen = ScreenAreaOf(owner ? owner : window);
    const QRect area = owner ? owner->frameGeometry() : screen;
    if (area.isEmpty()) return;
    window->move(CentredWithin(FrameSize(window, owner), area, screen));
}

void CentreWindowOnScreen(QWidget* window) { CentreWindowOn(window, nullptr); }
