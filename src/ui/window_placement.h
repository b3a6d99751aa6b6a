#pragma once

// Where a tool window of the main window opens: beside it, clear of its controls, and on
// the screen.

class QWidget;

namespace kantrel::ui {

void PlaceBeside(QWidget& window, const QWidget& owner);

} // namespace kantrel::ui
