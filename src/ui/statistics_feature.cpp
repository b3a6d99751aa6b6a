/*
 * Keeps the statistics window's figures and the limit marks in step with the data sets. Changes
 * come from the list model's signals and, at each display refresh, from the live table while it
 * runs ahead of the list. Each change sets dirty_ and starts the update interval; when the
 * interval ends, a shown window is refreshed once, however many changes came. The window is made
 * on first open and placed beside the form, and it is refreshed at once when its limits change.
 * The context menus' three actions open the window, write the PDF report and copy the chart to the
 * clipboard.
 */
#include "ui/statistics_feature.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>

#include "measure/meas_data.h"
#include "settings/language.h"
#include "ui/context_menus.h"
#include "ui/data_file_dialogs.h"
#include "ui/data_set_chart.h"
#include "ui/data_set_list.h"
#include "ui/data_sets_on_show.h"
#include "ui/dialogs.h"
#include "ui/form1.h"
#include "ui/qt_text.h"
#include "ui/report_content.h"
#include "ui/report_pdf.h"
#include "ui/statistics_window.h"
#include "ui/window_placement.h"

namespace kantrel::ui {

StatisticsFeature::StatisticsFeature(TForm1& form)
    : form_(form), marks_(form),
      menus_(new ContextMenus(
          form, {[this] { OpenStatistics(); }, [this] { WriteReport(); }, [this] { CopyChart(); }})),
      updateInterval_(timers().CreateTimer([this] { TForm1::Safely([this] { UpdateIntervalOver(); }); })) {
    connect(&form_, &TForm1::DisplayRefreshed, this, &StatisticsFeature::DisplayRefreshed);
    const DataSetListModel* list = form_.listModel;
    // Every kind of list change reaches DataChanged, which only syncs the marks and marks the
    // figures dirty.
    connect(list, &QAbstractItemModel::modelReset, this, &StatisticsFeature::DataChanged);
    connect(list, &QAbstractItemModel::rowsInserted, this, &StatisticsFeature::DataChanged);
    connect(list, &QAbstractItemModel::rowsRemoved, this, &StatisticsFeature::DataChanged);
    connect(list, &QAbstractItemModel::dataChanged, this, &StatisticsFeature::DataChanged);
    connect(list, &QAbstractItemModel::headerDataChanged, this, &StatisticsFeature::DataChanged);
    // The limits of the settings file are known once the start-up has read it.
    form_.installEventFilter(this);
}

StatisticsFeature::~StatisticsFeature() {
    form_.removeEventFilter(this);
    // window_ is a QPointer: if the window was already destroyed it reads null, and the delete
    // does nothing.
    delete window_;
    delete menus_;
}

StatisticsWindow* StatisticsFeature::Window() const {
    return window_;
}

bool StatisticsFeature::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &form_ && event->type() == QEvent::Show)
        QTimer::singleShot(0, this, [this] { marks_.Sync(); });
    return false;
}

void StatisticsFeature::DisplayRefreshed() {
    marks_.Sync();
    marks_.ShowLiveValue();
    // During an automatic recording the list stays as it is while the table grows.
    const TableMark now = measData ? TableMark{measData, measData->GetDataListPos(),
                                               measData->IsDataListWrapped(), DataSetsOnShow::TableAhead()}
                                   : TableMark{};
    // A moved mark counts only while the table is ahead now or was ahead at the last refresh;
    // otherwise the list's own signals report the change. If the table is ahead at both refreshes
    // with pos 40 and then 140, DataChanged is called. The step from ahead to not ahead also calls
    // it, so the figures catch up with the list.
    if ((now.ahead || seen_.ahead) && !(now == seen_))
        DataChanged();
    seen_ = now;
}

void StatisticsFeature::DataChanged() {
    marks_.Sync();
    dirty_ = true;
    // The figures follow at the end of the interval, however many changes came in it (an
    // automatic recording stores up to a hundred data sets a tick).
    if (WindowShown() && !updateInterval_->IsActive())
        updateInterval_->Start(kMinUpdateIntervalMs);
}

void StatisticsFeature::LimitsChanged() {
    marks_.Sync();
    Refresh(); // the operator's own change shows at once
}

bool StatisticsFeature::WindowShown() const {
    return window_ && window_->isVisible();
}

void StatisticsFeature::Refresh() {
    if (!WindowShown())
        return;
    dirty_ = false;
    window_->ShowStatistics(StatisticsOnShow(*form_.listModel), ValueColumnCaptions(form_));
}

// A tick with dirty_ set refreshes. A tick with nothing new, or with the window hidden, stops the
// timer, so the next DataChanged starts it again.
void StatisticsFeature::UpdateIntervalOver() {
    if (dirty_ && WindowShown())
        Refresh();
    else
        updateInterval_->Stop();
}

void StatisticsFeature::OpenStatistics() {
    if (!window_) {
        window_ = new StatisticsWindow(&form_);
        connect(window_, &StatisticsWindow::LimitsChanged, this, &StatisticsFeature::LimitsChanged);
        PlaceBeside(*window_, form_);
    }
    window_->ShowLimitSettings();
    window_->show();
    window_->raise();
    window_->activateWindow();
    marks_.Sync();
    // Refresh comes after show(): before it, WindowShown() is false and Refresh would do nothing.
    Refresh();
}

void StatisticsFeature::WriteReport() {
    QString path = dialogs().SaveFileName(Q(Translate("Report (PDF)")), QString(), ReportFileFilter());
    if (path.isEmpty())
        return;
    // QFileInfo takes the suffix after the last point: "report" becomes "report.pdf", while
    // "report.v2" stays as it is.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".pdf");
    marks_.Sync();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::string failure =
        WriteReportPdf(path, CollectReport(form_, StatisticsOnShow(*form_.listModel)), *form_.Chart1);
    // The wait cursor is restored before any message box. An empty failure text means the report
    // was written.
    QApplication::restoreOverrideCursor();
    if (!failure.empty())
        TForm1::ShowMessageBox(failure, kCaptionError);
}

void StatisticsFeature::CopyChart() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        TForm1::ShowMessageBox("The chart could not be placed on the clipboard.", kCaptionError);
        return;
    }
    // Twice the pixels of the screen (of a high-density screen's pixels too): sharp enough to print.
    constexpr double kPrintScale = 2.0;
    // toPixmap renders at width and height times scale. An 800 by 400 chart at ratio 1 gives 1600
    // by 800 pixels; at ratio 1.5 the scale is 3.
    const double scale = kPrintScale * std::max(1.0, form_.Chart1->devicePixelRatioF());
    clipboard->setImage(form_.Chart1->toPixmap(form_.Chart1->width(), form_.Chart1->height(), scale).toImage());
}

} // namespace kantrel::ui
