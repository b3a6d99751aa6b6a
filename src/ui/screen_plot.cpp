#include "ui/screen_plot.h"

namespace kantrel::ui {

namespace {

// The bottom picture of a plot, cleared with the plot's background where that is one
// opaque colour: drawn on the window it is a copy, not a blend. A background that is not
// one opaque colour leaves it cleared as QCustomPlot clears it.
class OpaquePaintBuffer : public QCPPaintBufferPixmap {
public:
    OpaquePaintBuffer(const QSize& size, double devicePixelRatio, const QBrush& background)
        : QCPPaintBufferPixmap(size, devicePixelRatio), background_(background) {}

    void clear(const QColor& color) override {
        QCPPaintBufferPixmap::clear(OpaqueColour(background_) ? background_.color() : color);
    }

    static bool OpaqueColour(const QBrush& brush) {
        return brush.style() == Qt::SolidPattern && brush.color().alpha() == 255;
    }

private:
    const QBrush& background_; // the plot's, which owns this buffer
};

} // namespace

ScreenPlot::ScreenPlot(QWidget* parent) : QCustomPlot(parent) {
    // Nothing is drawn over the plot (no selection rectangle): one picture for all layers
    // instead of a second one, cleared and laid over the first at every drawing.
    if (QCPLayer* overlay = layer(QStringLiteral("overlay")))
        overlay->setMode(QCPLayer::lmLogical);
    setPlottingHint(QCP::phImmediateRefresh, false);
    // A solid line is drawn on screen as its segments, each one a fast line, instead of one
    // path stroked with joins: the same points, and at the joins of lines wider than a
    // pixel the segments' ends overlap instead of being bevelled. Exports draw paths.
    setPlottingHint(QCP::phFastPolylines, true);
    // Before each replot sets up its pictures: the bottom one stays the opaque one, also
    // after QCustomPlot dropped its pictures (a change of the drawing back end).
    connect(this, &QCustomPlot::beforeReplot, this, &ScreenPlot::KeepOpaqueBuffer);
    KeepOpaqueBuffer();
}

std::optional<QColor> ScreenPlot::OpaqueBackgroundColour() const {
    if (!OpaquePaintBuffer::OpaqueColour(mBackgroundBrush) || !mBackgroundPixmap.isNull())
        return std::nullopt;
    return mBackgroundBrush.color();
}

bool ScreenPlot::OpaqueBackground() const {
    return OpaquePaintBuffer::OpaqueColour(mBackgroundBrush) && mBackgroundPixmap.isNull() &&
           !mPaintBuffers.isEmpty() && dynamic_cast<const OpaquePaintBuffer*>(mPaintBuffers.first().data());
}

void ScreenPlot::KeepOpaqueBuffer() {
    // The plot paints every pixel of itself: the window need not fill its own background
    // beneath the plot first.
    setAttribute(Qt::WA_OpaquePaintEvent, OpaquePaintBuffer::OpaqueColour(mBackgroundBrush));
    if (!mPaintBuffers.isEmpty() && dynamic_cast<const OpaquePaintBuffer*>(mPaintBuffers.first().data()))
        return;
    auto buffer = QSharedPointer<QCPAbstractPaintBuffer>(
        new OpaquePaintBuffer(viewport().size(), mBufferDevicePixelRatio, mBackgroundBrush));
    if (mPaintBuffers.isEmpty())
        mPaintBuffers.append(buffer);
    else
        mPaintBuffers.first() = buffer;
}

// As QCustomPlot paints, without first filling the background that the opaque bottom
// picture covers whole.
void ScreenPlot::paintEvent(QPaintEvent* event) {
    if (!OpaqueBackground() || mPaintBuffers.first()->size() != viewport().size()) {
        QCustomPlot::paintEvent(event);
        return;
    }
    QCPPainter painter(this);
    if (!painter.isActive())
        return;
    for (const QSharedPointer<QCPAbstractPaintBuffer>& buffer : mPaintBuffers)
        buffer->draw(&painter);
}

} // namespace kantrel::ui
