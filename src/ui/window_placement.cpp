#include "ui/window_placement.h"

#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace kantrel::ui {

void PlaceBeside(QWidget& window, const QWidget& owner) {
    const QRect form = owner.frameGeometry();
    QPoint at = form.topRight() + QPoint(8, 0);
    if (const QScreen* screen = owner.screen()) {
        const QRect free = screen->availableGeometry();
        if (at.x() + window.width() > free.right())
            at.setX(std::max(free.left(), form.left() - window.width() - 8));
        at.setY(std::clamp(at.y(), free.top(), std::max(free.top(), free.bottom() - window.height())));
    }
    window.move(at);
}

} // namespace kantrel::ui
