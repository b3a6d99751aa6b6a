#pragma once

// The window's plots (the data-set chart, the test curves): QCustomPlot drawn for the
// screen at ten pictures a second. A plot is drawn straight onto the window when the
// window paints, instead of into a picture of its own that is then copied onto the
// window: Redraw() asks for that, once however many changes come in one pass of the
// event loop. QCustomPlot's own replot (after a drag, a zoom or a resize of the plot)
// asks the window to paint as well; its picture is never shown and kept at one pixel.
// Solid lines are drawn as their segments.

#include <qcustomplot.h>

#include <functional>
#include <optional>

namespace kantrel::ui {

class ScreenPlot : public QCustomPlot {
public:
    explicit ScreenPlot(QWidget* parent);

    // Draws soon; many changes in one go cost one drawing.
    void Redraw();
    // The background colour where the plot's background is one opaque colour.
    std::optional<QColor> OpaqueBackgroundColour() const;

    // True when the painter draws on a screen picture of one device pixel per pixel, where
    // text measures as it did the last time; exports measure and draw as QCustomPlot does.
    static bool OnScreen(const QCPPainter* painter);

    // A part of a plot that seldom changes (a legend row, the title), drawn on screen from
    // a picture of itself. Draw() draws rect from the picture, made again by render (with
    // a painter in the plot's coordinates, on the plot's background) when remake is set or
    // the size changed. False, and nothing drawn, where the part must be drawn itself: an
    // export, a background that is not one opaque colour, a painter that scales.
    class Picture {
    public:
        bool Draw(QCPPainter* painter, const QCustomPlot* plot, const QRect& rect, bool remake,
                  const std::function<void(QCPPainter*)>& render);

    private:
        QPixmap picture_;
        QColor ground_;
        bool antialiased_ = false;
    };

protected:
    // What must be brought up to date before the plot is drawn (automatic scaling).
    virtual void BeforeDrawing() {}
    void paintEvent(QPaintEvent* event) override;

private:
    void KeepTinyBuffer();

    bool redrawQueued_ = false;
};

} // namespace kantrel::ui
