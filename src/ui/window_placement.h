#pragma once

// Where a tool window of the main window opens: beside it, clear of its controls, and on
// the screen; and its content, which scrolls where the screen is too small for it.

class QVBoxLayout;
class QWidget;

namespace kantrel::ui {

// Makes the window no larger than the screen's free room, then places it.
void PlaceBeside(QWidget& window, const QWidget& owner);

// The layout of the window's content, inside a scroll area that fills the window: on a
// small screen (or a large scale factor) the content scrolls instead of being cut.
QVBoxLayout* ScrollingContent(QWidget& window);

} // namespace kantrel::ui
