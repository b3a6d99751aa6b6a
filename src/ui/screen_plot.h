#pragma once

// The window's plots (the data-set chart, the test curves): QCustomPlot drawn for the
// screen at ten pictures a second. All layers go into one picture, and that picture is
// cleared with the plot's opaque background instead of transparency, so that the window
// copies it instead of blending every pixel over a background filled first. A replot asks
// for an update, painted with the window's other changes of that pass, instead of painting
// and flushing the plot (and what lies over it) at once. Solid lines are drawn as their
// segments.

#include <qcustomplot.h>

#include <optional>

namespace kantrel::ui {

class ScreenPlot : public QCustomPlot {
public:
    explicit ScreenPlot(QWidget* parent);

    // The background colour where the plot's background is one opaque colour.
    std::optional<QColor> OpaqueBackgroundColour() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool OpaqueBackground() const;
    void KeepOpaqueBuffer();
};

} // namespace kantrel::ui
