#include "ui/screen_plot.h"

#include <QMetaObject>

namespace kantrel::ui {

namespace {

bool OpaqueColour(const QBrush& brush) {
    return brush.style() == Qt::SolidPattern && brush.color().alpha() == 255;
}

// The picture a replot draws into: never shown, since the plot is drawn onto the window
// when the window paints; one pixel, so that a replot costs no filling and no drawing of
// pixels.
class TinyPaintBuffer : public QCPPaintBufferPixmap {
public:
    TinyPaintBuffer() : QCPPaintBufferPixmap(QSize(1, 1), 1.0) {}
    void clear(const QColor&) override {}

protected:
    void reallocateBuffer() override {
        if (mBuffer.isNull())
            mBuffer = QPixmap(1, 1);
    }
};

} // namespace

ScreenPlot::ScreenPlot(QWidget* parent) : QCustomPlot(parent) {
    // All layers in one picture: nothing is drawn over the plot (no selection rectangle).
    if (QCPLayer* overlay = layer(QStringLiteral("overlay")))
        overlay->setMode(QCPLayer::lmLogical);
    setPlottingHint(QCP::phImmediateRefresh, false);
    // A solid line is drawn on screen as its segments, each one a fast line, instead of one
    // path stroked with joins: the same points, and at the joins of lines wider than a
    // pixel the segments' ends overlap instead of being bevelled. Exports draw paths.
    setPlottingHint(QCP::phFastPolylines, true);
    // The top and right axes are never shown, yet each drawing worked out their ticks and
    // tick labels: they get none.
    for (QCPAxis* hidden : {xAxis2, yAxis2}) {
        hidden->setTicks(false);
        hidden->setTickLabels(false);
        hidden->grid()->setVisible(false);
    }
    connect(this, &QCustomPlot::beforeReplot, this, &ScreenPlot::KeepTinyBuffer);
    KeepTinyBuffer();
}

void ScreenPlot::Redraw() {
    if (redrawQueued_)
        return;
    redrawQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            redrawQueued_ = false;
            BeforeDrawing();
            update();
        },
        Qt::QueuedConnection);
}

std::optional<QColor> ScreenPlot::OpaqueBackgroundColour() const {
    if (!OpaqueColour(mBackgroundBrush) || !mBackgroundPixmap.isNull())
        return std::nullopt;
    return mBackgroundBrush.color();
}

bool ScreenPlot::OnScreen(const QCPPainter* painter) {
    return !(painter->modes() & (QCPPainter::pmVectorized | QCPPainter::pmNoCaching)) && painter->device() &&
           painter->device()->devicePixelRatioF() == 1.0;
}

bool ScreenPlot::Picture::Draw(QCPPainter* painter, const QCustomPlot* plot, const QRect& rect, bool remake,
                               const std::function<void(QCPPainter*)>& render) {
    const auto* screenPlot = dynamic_cast<const ScreenPlot*>(plot);
    const std::optional<QColor> ground = screenPlot ? screenPlot->OpaqueBackgroundColour() : std::nullopt;
    if (!ground || !OnScreen(painter) || painter->transform().type() > QTransform::TxTranslate ||
        rect.isEmpty())
        return false;
    if (remake || picture_.size() != rect.size() || ground_ != *ground ||
        antialiased_ != painter->antialiasing()) {
        picture_ = QPixmap(rect.size());
        picture_.fill(*ground);
        QCPPainter partPainter(&picture_);
        partPainter.setAntialiasing(painter->antialiasing());
        partPainter.translate(-rect.topLeft());
        render(&partPainter);
        ground_ = *ground;
        antialiased_ = painter->antialiasing();
    }
    painter->drawPixmap(rect.topLeft(), picture_);
    return true;
}

// Before a replot sets up its pictures: the bottom one stays the tiny one, also after
// QCustomPlot dropped its pictures (a change of the drawing back end).
void ScreenPlot::KeepTinyBuffer() {
    // The plot paints every pixel of itself on an opaque background: the window need not
    // fill its own background beneath the plot first.
    setAttribute(Qt::WA_OpaquePaintEvent, OpaqueColour(mBackgroundBrush));
    if (!mPaintBuffers.isEmpty() && dynamic_cast<const TinyPaintBuffer*>(mPaintBuffers.first().data()))
        return;
    auto buffer = QSharedPointer<QCPAbstractPaintBuffer>(new TinyPaintBuffer);
    if (mPaintBuffers.isEmpty())
        mPaintBuffers.append(buffer);
    else
        mPaintBuffers.first() = buffer;
}

// As QCustomPlot draws a plot for an export (toPainter), onto the window.
void ScreenPlot::paintEvent(QPaintEvent*) {
    QCPPainter painter(this);
    if (!painter.isActive())
        return;
    if (mBackgroundBrush.style() != Qt::NoBrush)
        painter.fillRect(mViewport, mBackgroundBrush);
    draw(&painter);
}

} // namespace kantrel::ui
