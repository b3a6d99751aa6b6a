// TForm1 at another size than the drawn one: the list and the chart share the extra room,
// the controls between and beside them move down with the list's bottom, and the banner
// runs on to the right edge. At the drawn size every control stays where it was drawn;
// smaller, the drawn layout scrolls.

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/data_set_chart.h"
#include "ui/form1.h"

namespace kantrel::ui {

namespace {

constexpr int kBannerDesignWidth = 798;

// The banner drawn as it is, its rightmost column of pixels drawn on to `width`: the
// gradient and the curve run on flat.
QPixmap WidenedBanner(const QPixmap& banner, int width) {
    if (width <= banner.width())
        return banner;
    QPixmap wide(width, banner.height());
    QPainter painter(&wide);
    painter.drawPixmap(0, 0, banner);
    painter.drawPixmap(QRect(banner.width(), 0, width - banner.width(), banner.height()), banner,
                       QRect(banner.width() - 1, 0, 1, banner.height()));
    return wide;
}

// The list takes half of the extra height, the chart the other half.
int ListGrowth(int extraHeight) {
    return std::max(0, extraHeight) / 2;
}

} // namespace

void TForm1::RememberDesignPlaces() {
    const int listBottom = listDesign_.bottom();
    for (QWidget* widget : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (widget == Chart1 || widget == RadioGroupGraficMode || widget == ListView1)
            continue;
        if (widget->y() > listBottom)
            belowList_.push_back({widget, widget->pos()});
    }
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ApplyAnchors();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == canvas_ && event->type() == QEvent::Resize)
        ApplyAnchors();
    return QWidget::eventFilter(watched, event);
}

QSize TForm1::ControlRoom() const {
    return canvas_ ? canvas_->size() : size();
}

void TForm1::PutControlsOnCanvas() {
    canvas_ = new QWidget;
    canvas_->setObjectName(QStringLiteral("Canvas"));
    canvas_->setMinimumSize(kDesignWidth, kDesignHeight);
    canvas_->resize(size().expandedTo(canvas_->minimumSize()));
    for (QWidget* control : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        const bool hidden = control->isHidden();
        const QRect place = control->geometry();
        control->setParent(canvas_);
        control->setGeometry(place);
        control->setVisible(!hidden);
    }
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("Scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(canvas_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    canvas_->installEventFilter(this);
}

void TForm1::ApplyAnchors() {
    const QSize room = ControlRoom();
    const int dw = std::max(0, room.width() - kDesignWidth);
    const int dh = std::max(0, room.height() - kDesignHeight);
    const int listGrowth = ListGrowth(dh);
    if (ListView1)
        ListView1->setGeometry(listDesign_.adjusted(0, 0, dw, listGrowth));
    for (const DesignPlace& place : belowList_)
        if (place.widget)
            place.widget->move(place.design + QPoint(0, listGrowth));
    // Chart1 follows all four edges below the list, the mode group the right and bottom ones.
    if (Chart1)
        Chart1->setGeometry(chartDesign_.adjusted(0, listGrowth, dw, dh));
    if (RadioGroupGraficMode)
        RadioGroupGraficMode->setGeometry(modeGroupDesign_.translated(dw, dh));
    // The group sits over the chart's right side: the legend's column spans it there,
    // so that the plot stays clear of it. Both follow the right edge, so the width holds.
    if (Chart1 && RadioGroupGraficMode) {
        constexpr int kGap = 4;
        const int covered = Chart1->geometry().right() - RadioGroupGraficMode->geometry().left() + 1;
        Chart1->SetLegendColumnWidth(std::max(covered + kGap, DataSetChart::kDefaultLegendColumnWidth / 2));
    }
    WidenBanners();
}

void TForm1::WidenBanners() {
    if (!Image1 || !Image3)
        return;
    const int width = std::max(kBannerDesignWidth, ControlRoom().width() - 2);
    if (width == (bannerWidth_ == 0 ? kBannerDesignWidth : bannerWidth_))
        return;
    bannerWidth_ = width;
    for (auto [image, resource] : {std::pair{Image1, ":/kantrel/banner.png"}, {Image3, ":/kantrel/banner2.png"}}) {
        image->setPixmap(WidenedBanner(QPixmap(QString::fromLatin1(resource)), width));
        image->resize(width, image->height());
    }
}

void TForm1::SetChartGeometry(const QRect& geometry) {
    const QSize room = ControlRoom();
    const int dw = std::max(0, room.width() - kDesignWidth);
    const int dh = std::max(0, room.height() - kDesignHeight);
    chartDesign_ = geometry.adjusted(0, -ListGrowth(dh), -dw, -dh);
    ApplyAnchors();
}

} // namespace kantrel::ui
