#include "ui/data_set_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "ui/pattern_ticker.h"
#include "ui/plot_legend_item.h"

namespace kantrel::ui {

const std::array<const char*, DataSetChart::kSlots> DataSetChart::kSeriesTitles = {
    "Value", "Min.", "Max.", "Min. averaged", "Max. averaged"};
const std::array<QColor, DataSetChart::kSlots> DataSetChart::kSeriesColours = {
    QColor(0, 255, 0), QColor(128, 0, 0), QColor(255, 0, 255), QColor(0, 255, 255), QColor(255, 0, 0)};

namespace {
const std::array<QCPScatterStyle::ScatterShape, DataSetChart::kSlots> kMarkers = {
    QCPScatterStyle::ssSquare, QCPScatterStyle::ssDiamond, QCPScatterStyle::ssDiamond,
    QCPScatterStyle::ssCircle, QCPScatterStyle::ssCircle};
constexpr double kMarkerSize = 6;

// A series whose markers are drawn on screen from one picture of the marker, once for each
// whole pixel that holds a point: 10240 points of five series cost a few thousand copies of
// a small picture instead of 51200 antialiased shapes. Every point of the series is still
// drawn; points that fall on the same pixel draw the same marker there. Exports (the
// report's vector drawing) and screens with more than one device pixel per pixel draw
// each marker as a shape, as QCPGraph does.
class DataSetGraph : public QCPGraph {
public:
    using QCPGraph::QCPGraph;

protected:
    void drawScatterPlot(QCPPainter* painter, const QVector<QPointF>& scatters,
                         const QCPScatterStyle& style) const override {
        const bool onScreen =
            ScreenPlot::OnScreen(painter) && painter->transform().type() <= QTransform::TxTranslate;
        const bool shape = style.shape() != QCPScatterStyle::ssNone &&
                           style.shape() != QCPScatterStyle::ssPixmap &&
                           style.shape() != QCPScatterStyle::ssCustom;
        if (!onScreen || !shape) {
            QCPGraph::drawScatterPlot(painter, scatters, style);
            return;
        }
        applyScattersAntialiasingHint(painter);
        const Marker& marker = MarkerFor(style, painter->antialiasing());
        // Where each marker's picture goes, in whole device pixels, each place once.
        const QTransform toDevice = painter->transform();
        std::vector<std::uint64_t> places;
        places.reserve(static_cast<std::size_t>(scatters.size()));
        for (const QPointF& scatter : scatters) {
            const QPointF at = toDevice.map(scatter) - marker.centre;
            if (!(std::abs(at.x()) < 1e6 && std::abs(at.y()) < 1e6))
                continue;
            const auto x = static_cast<std::uint32_t>(std::lround(at.x()) + kPlaceBias);
            const auto y = static_cast<std::uint32_t>(std::lround(at.y()) + kPlaceBias);
            places.push_back(std::uint64_t{x} << 32 | y);
        }
        std::sort(places.begin(), places.end());
        places.erase(std::unique(places.begin(), places.end()), places.end());
        painter->save();
        painter->resetTransform(); // the clip stays where it was set
        for (const std::uint64_t place : places)
            painter->drawPixmap(static_cast<int>(place >> 32) - kPlaceBias,
                                static_cast<int>(place & 0xFFFFFFFFu) - kPlaceBias, marker.picture);
        painter->restore();
    }

private:
    static constexpr int kPlaceBias = 1 << 24; // keeps places positive for the sort

    struct Marker {
        QPixmap picture;
        QPointF centre; // of the shape in the picture
        QCPScatterStyle::ScatterShape shape = QCPScatterStyle::ssNone;
        double size = 0;
        QPen pen;
        QBrush brush;
        bool antialiased = false;
    };

    // The picture of the style's marker, drawn as QCPGraph draws it at a whole pixel.
    const Marker& MarkerFor(const QCPScatterStyle& style, bool antialiased) const {
        const QPen pen = style.isPenDefined() ? style.pen() : this->pen();
        if (!marker_.picture.isNull() && marker_.shape == style.shape() && marker_.size == style.size() &&
            marker_.pen == pen && marker_.brush == style.brush() && marker_.antialiased == antialiased)
            return marker_;
        const int side = static_cast<int>(std::ceil(style.size() + pen.widthF())) + 4;
        const int middle = side / 2;
        marker_ =
            Marker{QPixmap(side, side), {}, style.shape(), style.size(), pen, style.brush(), antialiased};
        marker_.picture.fill(Qt::transparent);
        QCPPainter painter(&marker_.picture);
        painter.setAntialiasing(antialiased); // with its half-pixel shift, as on the plot
        style.applyTo(&painter, this->pen());
        style.drawShape(&painter, middle, middle);
        marker_.centre = painter.transform().map(QPointF(middle, middle));
        return marker_;
    }

    mutable Marker marker_;
};

// A legend row drawn on screen from a picture of itself: the chart draws the legend at
// every replot, and its rows change only with a series' name, font or look. The picture
// is the row as QCustomPlot draws it, on the chart's opaque background, redrawn when
// anything it shows changes; exports draw the row itself.
class DataSetLegendItem : public MeasuredLegendItem {
public:
    using MeasuredLegendItem::MeasuredLegendItem;

protected:
    void draw(QCPPainter* painter) override {
        const auto* graph = dynamic_cast<const DataSetGraph*>(mPlottable);
        if (!graph) {
            QCPPlottableLegendItem::draw(painter);
            return;
        }
        const Look look{CurrentKey(),
                        getTextColor(),
                        getIconBorderPen(),
                        graph->pen(),
                        graph->brush(),
                        graph->lineStyle(),
                        graph->scatterStyle().shape(),
                        graph->scatterStyle().size(),
                        graph->scatterStyle().pen(),
                        graph->scatterStyle().brush()};
        const bool remake = !(look_ && *look_ == look);
        if (!picture_.Draw(painter, mParentPlot, mRect, remake,
                           [this](QCPPainter* p) { QCPPlottableLegendItem::draw(p); }))
            QCPPlottableLegendItem::draw(painter);
        else
            look_ = look;
    }

private:
    struct Look {
        Key key;
        QColor textColour;
        QPen iconBorder;
        QPen pen;
        QBrush brush;
        QCPGraph::LineStyle lineStyle;
        QCPScatterStyle::ScatterShape markerShape;
        double markerSize;
        QPen markerPen;
        QBrush markerBrush;
        bool operator==(const Look&) const = default;
    };
    std::optional<Look> look_;
    ScreenPlot::Picture picture_;
};

// The chart's title, measured once while its text and font stay: the layout asks for its
// smallest and largest size at every replot.
class ChartTitle : public QCPTextElement {
public:
    using QCPTextElement::QCPTextElement;

protected:
    QSize minimumOuterSizeHint() const override {
        Refresh();
        return minimum_;
    }
    QSize maximumOuterSizeHint() const override {
        Refresh();
        return maximum_;
    }
    // On screen from a picture of itself, made again when its text, font or colour changes.
    void draw(QCPPainter* painter) override {
        const Look look{
            {mText, mFont, mSelectedFont, mSelected, mTextFlags, mMargins}, mTextColor, mSelectedTextColor};
        const bool remake = !(look_ && *look_ == look);
        if (!picture_.Draw(painter, mParentPlot, mRect, remake,
                           [this](QCPPainter* p) { QCPTextElement::draw(p); }))
            QCPTextElement::draw(painter);
        else
            look_ = look;
    }

private:
    struct Key {
        QString text;
        QFont font;
        QFont selectedFont;
        bool selected = false;
        int flags = 0;
        QMargins margins;
        bool operator==(const Key&) const = default;
    };
    void Refresh() const {
        const Key key{mText, mFont, mSelectedFont, mSelected, mTextFlags, mMargins};
        if (key_ && *key_ == key)
            return;
        minimum_ = QCPTextElement::minimumOuterSizeHint();
        maximum_ = QCPTextElement::maximumOuterSizeHint();
        key_ = key;
    }

    struct Look {
        Key key;
        QColor textColour;
        QColor selectedTextColour;
        bool operator==(const Look&) const = default;
    };

    mutable std::optional<Key> key_;
    mutable QSize minimum_;
    mutable QSize maximum_;
    std::optional<Look> look_;
    ScreenPlot::Picture picture_;
};

} // namespace

DataSetChart::DataSetChart(QWidget* parent) : ScreenPlot(parent) {
    // The title runs over the whole chart. Below it the plot, and at its right a column
    // of its own for the legend: the chart-mode group of the window sits over the chart's
    // right side, and there it covers only that column, never a point.
    QCPAxisRect* plot = axisRect();
    plotLayout()->take(plot);
    plotLayout()->simplify();
    plotLayout()->addElement(0, 0, new ChartTitle(this, QStringLiteral("Data"), QFont(font().family(), 10)));
    auto* body = new QCPLayoutGrid;
    plotLayout()->addElement(1, 0, body);
    body->setColumnSpacing(0);
    body->addElement(0, 0, plot);
    legendColumn_ = new QCPLayoutGrid;
    body->addElement(0, 1, legendColumn_);
    body->setColumnStretchFactor(1, 0.001);
    SetLegendColumnWidth(kDefaultLegendColumnWidth);

    // One series a row, the legend at the top of its column, compact enough for the
    // five rows to end above the chart-mode group.
    axisRect()->insetLayout()->take(legend);
    legendColumn_->addElement(0, 0, legend);
    legendColumn_->addElement(1, 0, new QCPLayoutElement(this)); // the rest of the column
    legendColumn_->setRowStretchFactor(0, 0.001);
    legendColumn_->setRowSpacing(0);
    legend->setVisible(true);
    legend->setFont(font());
    legend->setBorderPen(Qt::NoPen);
    legend->setBrush(Qt::NoBrush);
    legend->setFillOrder(QCPLegend::foRowsFirst);
    legend->setIconSize(14, 10);
    legend->setIconTextPadding(4);
    legend->setRowSpacing(0);
    legend->setMargins(QMargins(2, 4, 2, 0));
    setAutoAddPlottableToLegend(false); // each series gets a legend row that measures once

    bottomTicker_.reset(new PatternTicker);
    bottomTicker_->SetPattern(QStringLiteral("0"));
    bottomTicker_->SetLabelStep(1);
    xAxis->setTicker(bottomTicker_);
    xAxis->setLabel(QStringLiteral("[n]=1"));

    leftTicker_.reset(new PatternTicker);
    leftTicker_->SetPattern(QStringLiteral("#.##0,###"));
    yAxis->setTicker(leftTicker_);
    yAxis->setLabel(QStringLiteral("Value"));

    // Pan and zoom with the mouse; a view the operator chose stays until ZOOM ALL.
    setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    connect(this, &QCustomPlot::mouseMove, this, &DataSetChart::StopAutoScaleOnUserMove);
    connect(this, &QCustomPlot::mouseWheel, this, [this](QWheelEvent*) { SetAutoScale(false, false); });
    connect(this, &QCustomPlot::beforeReplot, this, &DataSetChart::ApplyAutoScale);
}

void DataSetChart::SetLegendColumnWidth(int pixels) {
    legendColumn_->setMinimumSize(pixels, 0);
    legendColumn_->setMaximumSize(pixels, QWIDGETSIZE_MAX);
    ScheduleReplot();
}

void DataSetChart::StopAutoScaleOnUserMove(QMouseEvent* event) {
    if (event->buttons() != Qt::NoButton)
        SetAutoScale(false, false);
}

void DataSetChart::ReleaseSeries() {
    for (int slot = 0; slot < kSlots; ++slot) {
        for (auto* set : {&pointSeries_, &lineSeries_}) {
            if (QCPGraph*& graph = (*set)[static_cast<std::size_t>(slot)]) {
                removeGraph(graph);
                graph = nullptr;
            }
        }
    }
    ScheduleReplot();
}

void DataSetChart::InitSeriesType(int graficMode) {
    ReleaseSeries();
    const bool lines = graficMode == 2;
    auto& set = lines ? lineSeries_ : pointSeries_;
    for (int slot = 0; slot < kSlots; ++slot) {
        const auto i = static_cast<std::size_t>(slot);
        QCPGraph* graph = new DataSetGraph(xAxis, yAxis); // the plot owns it
        graph->setName(QString::fromLatin1(kSeriesTitles[i]));
        graph->setPen(QPen(kSeriesColours[i], lines ? 1.5 : 1.0));
        if (lines) {
            graph->setLineStyle(QCPGraph::lsLine);
            graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
        } else {
            graph->setLineStyle(QCPGraph::lsNone);
            graph->setScatterStyle(
                QCPScatterStyle(kMarkers[i], kSeriesColours[i], kSeriesColours[i], kMarkerSize));
        }
        legend->addItem(new DataSetLegendItem(legend, graph));
        set[i] = graph;
    }
    ScheduleReplot();
}

QCPGraph* DataSetChart::Series(int slot) const {
    if (slot < 0 || slot >= kSlots)
        return nullptr;
    const auto i = static_cast<std::size_t>(slot);
    return lineSeries_[i] ? lineSeries_[i] : pointSeries_[i];
}

void DataSetChart::AddPoint(int slot, double x, double y) {
    QCPGraph* graph = Series(slot);
    if (!graph)
        return;
    graph->data()->add(QCPGraphData(x, y)); // inserted at the place of its x
    MarkLonePoint(graph);
    ScheduleReplot();
}

void DataSetChart::MarkLonePoint(QCPGraph* graph) const {
    // A line needs two points: a series of lines that holds only one shows it as a dot.
    if (std::find(lineSeries_.begin(), lineSeries_.end(), graph) == lineSeries_.end())
        return;
    const bool lone = graph->data()->size() == 1;
    if ((graph->scatterStyle().shape() == QCPScatterStyle::ssDisc) != lone)
        graph->setScatterStyle(QCPScatterStyle(lone ? QCPScatterStyle::ssDisc : QCPScatterStyle::ssNone, 5));
}

bool DataSetChart::DeletePoint(int slot, int index) {
    QCPGraph* graph = Series(slot);
    if (!graph || index < 0 || index >= graph->data()->size())
        return false;
    auto& data = *graph->data();
    // The container removes the first point of a key: bring the indexed point to the
    // front of its run of equal keys first, so that exactly that point goes.
    const double key = data.at(index)->key;
    int first = index;
    while (first > 0 && data.at(first - 1)->key == key)
        --first;
    std::rotate(data.begin() + first, data.begin() + index, data.begin() + index + 1);
    data.remove(key);
    MarkLonePoint(graph);
    ScheduleReplot();
    return true;
}

void DataSetChart::ShiftPoints(double dx) {
    for (int slot = 0; slot < kSlots; ++slot)
        if (QCPGraph* graph = Series(slot))
            for (QCPGraphData& point : *graph->data())
                point.key += dx;
    ScheduleReplot();
}

void DataSetChart::RemovePointsBefore(double x) {
    for (int slot = 0; slot < kSlots; ++slot) {
        if (QCPGraph* graph = Series(slot)) {
            graph->data()->removeBefore(x);
            MarkLonePoint(graph);
        }
    }
    ScheduleReplot();
}

void DataSetChart::ClearPoints() {
    for (int slot = 0; slot < kSlots; ++slot) {
        if (QCPGraph* graph = Series(slot)) {
            graph->data()->clear();
            MarkLonePoint(graph);
        }
    }
    ScheduleReplot();
}

int DataSetChart::PointCount(int slot) const {
    const QCPGraph* graph = Series(slot);
    return graph ? graph->data()->size() : 0;
}

void DataSetChart::SetXAxis(int graficMode) {
    if (graficMode == 0) {
        bottomTicker_->SetPattern(QStringLiteral("0"));
        bottomTicker_->SetLabelStep(1);
        xAxis->setLabel(QStringLiteral("[n] = 1"));
    } else {
        bottomTicker_->SetPattern(QStringLiteral("0.000"));
        bottomTicker_->SetLabelStep(0.001);
        xAxis->setLabel(QStringLiteral("[t] = s"));
    }
    ScheduleReplot();
}

void DataSetChart::SetLeftAxisTitle(const QString& title) {
    yAxis->setLabel(title);
    ScheduleReplot();
}

QString DataSetChart::LeftAxisTitle() const {
    return yAxis->label();
}

void DataSetChart::SetTitle(const QString& title) {
    if (auto* element = qobject_cast<QCPTextElement*>(plotLayout()->element(0, 0)))
        element->setText(title);
    ScheduleReplot();
}

void DataSetChart::SetSeparators(const QString& decimalSeparator, const QString& groupSeparator) {
    bottomTicker_->SetSeparators(decimalSeparator, groupSeparator);
    leftTicker_->SetSeparators(decimalSeparator, groupSeparator);
    ScheduleReplot();
}

void DataSetChart::SetAutoScale(bool bottom, bool left) {
    autoBottom_ = bottom;
    autoLeft_ = left;
    ScheduleReplot();
}

void DataSetChart::ZoomAll() {
    SetAutoScale(false, false);
    SetAutoScale(true, true);
}

void DataSetChart::Fit(QCPAxis* axis, const QCPRange& range, bool found) {
    if (!found)
        return;
    double lower = range.lower;
    double upper = range.upper;
    const double span = upper - lower;
    if (span <= 0) {
        // One value: a small window around it.
        const double half = lower == 0 ? 1.0 : std::abs(lower) * 0.05;
        lower -= half;
        upper += half;
    } else {
        lower -= span * 0.03;
        upper += span * 0.03;
    }
    axis->setRange(lower, upper);
}

void DataSetChart::ApplyAutoScale() {
    if (!autoBottom_ && !autoLeft_)
        return;
    bool anyKey = false;
    bool anyValue = false;
    QCPRange keys;
    QCPRange values;
    for (int slot = 0; slot < kSlots; ++slot) {
        QCPGraph* graph = Series(slot);
        if (!graph || graph->data()->isEmpty())
            continue;
        bool found = false;
        const QCPRange k = graph->data()->keyRange(found);
        if (found) {
            keys = anyKey ? QCPRange(std::min(keys.lower, k.lower), std::max(keys.upper, k.upper)) : k;
            anyKey = true;
        }
        const QCPRange v = graph->data()->valueRange(found);
        if (found) {
            values =
                anyValue ? QCPRange(std::min(values.lower, v.lower), std::max(values.upper, v.upper)) : v;
            anyValue = true;
        }
    }
    if (autoBottom_)
        Fit(xAxis, keys, anyKey);
    if (autoLeft_)
        Fit(yAxis, values, anyValue);
}

void DataSetChart::ScheduleReplot() {
    Redraw();
}

void DataSetChart::BeforeDrawing() {
    ApplyAutoScale();
}

} // namespace kantrel::ui
