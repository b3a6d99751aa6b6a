/*
 * Shrinks a tool window to its owner's screen and moves it beside the owner's frame, to the right
 * or else to the left; and wraps a window's content in a frameless scroll area whose inner layout
 * callers fill.
 */
#include "ui/window_placement.h"

#include <QFrame>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>

namespace kantrel::ui {

void PlaceBeside(QWidget& window, const QWidget& owner) {
    if (const QScreen* screen = owner.screen()) {
        // The frame the window manager adds is not known before the window is shown.
        constexpr int kFrameAllowance = 40;
        // Half the allowance is taken from the width: on a free area of 1920×1040 the window is at
        // most 1900×1000.
        const QSize room = screen->availableGeometry().size() - QSize(kFrameAllowance / 2, kFrameAllowance);
        window.resize(window.size().boundedTo(room));
    }
    const QRect form = owner.frameGeometry();
    QPoint at = form.topRight() + QPoint(8, 0);
    if (const QScreen* screen = owner.screen()) {
        const QRect free = screen->availableGeometry();
        if (at.x() + window.width() > free.right())
            at.setX(std::max(free.left(), form.left() - window.width() - 8));
        // The max keeps clamp's upper bound at or above its lower one when the window is taller
        // than the free room, so the top then stays at free.top().
        at.setY(std::clamp(at.y(), free.top(), std::max(free.top(), free.bottom() - window.height())));
    }
    window.move(at);
}

QVBoxLayout* ScrollingContent(QWidget& window) {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* scroll = new QScrollArea(&window);
    scroll->setObjectName(QStringLiteral("Scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    auto* outer = new QVBoxLayout(&window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    // The inner layout is returned: widgets added to it scroll, while the outer layout only holds
    // the scroll area.
    return layout;
}

} // namespace kantrel::ui
