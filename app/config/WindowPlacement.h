#pragma once
// Where the program's windows open: centred on another window or on the screen, and moved in
// as far as needed to lie wholly on the screen's free area (a window larger than that area
// keeps its top left corner on it).
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

class QWidget;

// Top left corner of a frame of the given size centred on area, then kept within screen.
QPoint CentredWithin(const QSize& frame, const QRect& area, const QRect& screen);

// The free area (without panels) of the screen that holds the centre of the widget's window,
// else of the primary screen; empty when there is no screen.
QRect ScreenAreaOf(const QWidget* widget);
// The same for a window's bounds that are not (yet) its own.
QRect ScreenAreaAt(const QRect& bounds);

// Bounds made no larger than area and moved in as far as needed to lie wholly on it; bounds
// that lie on it already, and any bounds with an empty area, stay as they are.
QRect FittedWithin(const QRect& bounds, const QRect& area);

// The same for a window's own area (bounds, without the frame) with a frame of the given
// margins around it: the whole frame, title bar included, ends up on area.
QRect FittedWithFrame(const QRect& bounds, const QMargins& frame, const QRect& area);

// Where a window whose own area (without the frame) had the stored bounds opens again. With its
// frame known, the stored bounds fitted with that frame onto area. Before the frame is known
// (a window manager adds it only once the window is shown), stored bounds whose own area lies
// on area stay as they are, and any others give way to the bounds of a start without them
// (fallback), brought onto fallbackArea.
QRect OpeningBounds(const QRect& stored, const std::optional<QMargins>& frame, const QRect& area,
                    const QRect& fallback, const QRect& fallbackArea);

// The margins of the frame around a window's own area; none while they are not known (a
// window not yet shown, or one that the window manager has not framed yet). A window without
// a frame has margins of 0.
std::optional<QMargins> KnownFrame(const QWidget* window);

// Moves a window, shown or not yet shown, so that its frame is centred on the frame of the
// window of on, or on the screen when on is null; wholly on the screen either way. A window
// not yet shown has no frame yet: it is taken to get the frame that window has.
void CentreWindowOn(QWidget* window, const QWidget* on);
// Moves a window so that its frame is centred on the screen's free area.
void CentreWindowOnScreen(QWidget* window);
