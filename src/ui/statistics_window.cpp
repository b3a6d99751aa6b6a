/*
 * Builds the statistics window: the limits row (a switch, low and high entries and a red hint),
 * the table of figures, the histogram and a Copy button. Limit edits are parsed, checked against
 * the other limit, written into settings, stored and announced by LimitsChanged. ShowLimitSettings
 * loads the controls back from settings without emitting. ShowStatistics fills the table and
 * histogram from the figures it is given, reusing table items, and ClipboardText reads the table
 * back as tab-separated lines. Translated caches each translation under its untranslated text.
 */
#include "ui/statistics_window.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/ports.h"
#include "core/value_text.h"
#include "files/data_file_writer.h"
#include "measure/histogram.h"
#include "measure/limit_text.h"
#include "settings/language.h"
#include "settings/settings.h"
#include "ui/form1.h"
#include "ui/qt_text.h"
#include "ui/statistics_histogram.h"
#include "ui/window_placement.h"

namespace kantrel::ui {

namespace {

constexpr std::string_view kNotANumber = "Not a number";
constexpr std::string_view kLowAboveHigh = "The low limit lies above the high limit";

// No limit shows as an empty entry, which LimitEntered reads back as no limit.
QString LimitEntryText(const std::optional<double>& limit) {
    return limit ? Q(FormatLimit(*limit, regional().DecimalSeparator())) : QString();
}

} // namespace

StatisticsWindow::StatisticsWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName(QStringLiteral("StatisticsWindow"));
    setWindowTitle(Translated("Statistics and limits"));
    CreateControls();
    ShowLimitSettings();
    resize(640, 680);
}

void StatisticsWindow::CreateControls() {
    LimitsOn = new QCheckBox(Translated("Limits on"), this);
    LimitsOn->setObjectName(QStringLiteral("LimitsOn"));
    LowLimit = new QLineEdit(this);
    LowLimit->setObjectName(QStringLiteral("LowLimit"));
    HighLimit = new QLineEdit(this);
    HighLimit->setObjectName(QStringLiteral("HighLimit"));
    LimitHint = new QLabel(this);
    LimitHint->setObjectName(QStringLiteral("LimitHint"));
    // The hint always draws in red; an empty text leaves only blank space.
    QPalette red = LimitHint->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    LimitHint->setPalette(red);

    auto* limits = new QHBoxLayout;
    limits->addWidget(LimitsOn);
    limits->addSpacing(12);
    limits->addWidget(new QLabel(Translated("Low limit"), this));
    limits->addWidget(LowLimit);
    limits->addWidget(new QLabel(Translated("High limit"), this));
    limits->addWidget(HighLimit);
    limits->addWidget(LimitHint, 1);

    Figures = new QTableWidget(this);
    Figures->setObjectName(QStringLiteral("Figures"));
    // The table is read-only and has kValueColumns columns; ShowStatistics writes that many cells
    // in every row.
    Figures->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Figures->setColumnCount(kValueColumns);
    Figures->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    Figures->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    Histogram = new StatisticsHistogram(this);
    Histogram->setObjectName(QStringLiteral("Histogram"));
    Histogram->setMinimumHeight(200);

    Copy = new QPushButton(Translated("Copy"), this);
    Copy->setObjectName(QStringLiteral("Copy"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Copy);

    auto* layout = ScrollingContent(*this);
    layout->addLayout(limits);
    layout->addWidget(Figures, 3);
    layout->addWidget(Histogram, 2);
    layout->addLayout(buttons);

    connect(LimitsOn, &QCheckBox::toggled, this,
            [this](bool checked) { TForm1::Safely([&] { LimitsOnClick(checked); }); });
    connect(LowLimit, &QLineEdit::editingFinished, this,
            [this] { TForm1::Safely([&] { LimitEntered(LowLimit, true); }); });
    connect(HighLimit, &QLineEdit::editingFinished, this,
            [this] { TForm1::Safely([&] { LimitEntered(HighLimit, false); }); });
    connect(Copy, &QPushButton::clicked, this, [this] { TForm1::Safely([&] { CopyClick(); }); });
}

// The first call for a text translates it and stores the result under the untranslated key. Later
// calls, such as those for the row captions on each refresh, return the stored text.
QString StatisticsWindow::Translated(std::string_view text) {
    const QString key = Q(text);
    auto found = translations_.constFind(key);
    if (found == translations_.constEnd())
        found = translations_.insert(key, Q(Translate(text)));
    return *found;
}

void StatisticsWindow::ShowLimitSettings() {
    // Without the blocker, setChecked would emit toggled, and LimitsOnClick would store the
    // setting again and emit LimitsChanged.
    const QSignalBlocker quiet(LimitsOn);
    LimitsOn->setChecked(settings.LimitsOn);
    LowLimit->setText(LimitEntryText(settings.LimitLow));
    HighLimit->setText(LimitEntryText(settings.LimitHigh));
    // Only a strictly lower high limit counts: low 5 with high 3 shows the hint, while equal
    // limits do not.
    const bool crossed = settings.LimitLow && settings.LimitHigh && *settings.LimitLow > *settings.LimitHigh;
    ShowHint(crossed ? kLowAboveHigh : std::string_view());
}

void StatisticsWindow::ShowHint(std::string_view text) {
    LimitHint->setText(text.empty() ? QString() : Translated(text));
}

void StatisticsWindow::LimitsOnClick(bool checked) {
    // The setting changes in memory first. A failed store is reported, but the new state stays and
    // LimitsChanged is still emitted.
    settings.LimitsOn = checked;
    if (const StoreResult stored = StoreSetting("LimitsOn", checked ? "1" : "0"); !stored)
        TForm1::ShowMessageBox(stored.error, kCaptionError);
    emit LimitsChanged();
}

void StatisticsWindow::LimitEntered(QLineEdit* edit, bool low) {
    // limit is bound into settings, so the assignment further down changes the setting itself.
    std::optional<double>& limit = low ? settings.LimitLow : settings.LimitHigh;
    const std::optional<double>& other = low ? settings.LimitHigh : settings.LimitLow;
    const std::string text = Std(edit->text().trimmed());
    std::optional<double> entered;
    // An empty entry means no limit: it skips every check and clears the setting.
    if (!text.empty()) {
        const std::string separator = regional().DecimalSeparator();
        // Where the comma is the decimal separator a point groups thousands: "1.000" must
        // not become a limit of 1.
        const bool pointGroupsThousands = separator != "." && text.find('.') != std::string::npos;
        // With a comma separator, any point refuses the entry, so "1.000" and "1.5" both give the
        // not-a-number hint. With a point separator, the text goes to ParseValueText.
        if (!pointGroupsThousands)
            entered = ParseValueText(text, separator);
        if (!entered) {
            ShowHint(kNotANumber); // the entry stays for the operator to mend; nothing is stored
            return;
        }
        // The comparison is strict, so equal limits pass. Low 7 against high 5 is refused, as is
        // high 3 against low 5; a refused entry leaves the setting as it was.
        if (other && (low ? *entered > *other : *entered < *other)) {
            ShowHint(kLowAboveHigh);
            return;
        }
    }
    ShowHint({});
    // The entry is rewritten from the parsed value, in the same form ShowLimitSettings uses.
    edit->setText(LimitEntryText(entered));
    // The end of an entry is also signalled when the focus merely passes through.
    if (entered == limit)
        return;
    // As with the switch, a failed store is reported while the new limit stays in effect.
    limit = entered;
    if (const StoreResult stored = StoreSetting(low ? "LimitLow" : "LimitHigh", LimitSettingText(entered));
        !stored)
        TForm1::ShowMessageBox(stored.error, kCaptionError);
    emit LimitsChanged();
}

// Rows follow the number of lines. An item is made only where a cell has none, so refreshes reuse
// items, and setRowCount drops the items of rows no longer needed.
void StatisticsWindow::ShowStatistics(const DataSetStatistics& statistics,
                                      const QStringList& columnCaptions) {
    const std::vector<StatisticsLine> lines = StatisticsLines(statistics, regional().DecimalSeparator());
    Figures->setRowCount(static_cast<int>(lines.size()));
    Figures->setHorizontalHeaderLabels(columnCaptions);
    QStringList captions;
    for (int row = 0; row < static_cast<int>(lines.size()); ++row) {
        const StatisticsLine& line = lines[static_cast<std::size_t>(row)];
        captions.append(Translated(line.caption));
        for (int c = 0; c < kValueColumns; ++c) {
            QTableWidgetItem* item = Figures->item(row, c);
            if (!item) {
                item = new QTableWidgetItem;
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                Figures->setItem(row, c, item);
            }
            item->setText(Q(line.cells[static_cast<std::size_t>(c)]));
        }
    }
    Figures->setVerticalHeaderLabels(captions);
    // The histogram's key title is the first column's caption. The histogram is built from
    // statistics.values and shown with statistics.limits.
    Histogram->SetTitles(columnCaptions.value(0), Translated("Count"));
    Histogram->Show(MakeHistogram(statistics.values), statistics.limits);
    ++updates_;
}

// The header starts with a tab so that each caption sits over its value column, beside the empty
// corner above the row captions. For example, columns A and B give a header of tab, A, tab, B, and
// each row then starts with its caption.
QString StatisticsWindow::ClipboardText() const {
    std::vector<std::string> lines;
    std::string header;
    for (int c = 0; c < Figures->columnCount(); ++c)
        header += '\t' + Std(Figures->horizontalHeaderItem(c) ? Figures->horizontalHeaderItem(c)->text()
                                                              : QString());
    lines.push_back(header);
    for (int row = 0; row < Figures->rowCount(); ++row) {
        // Rows exist only after ShowStatistics, which sets each row's caption and all its cells.
        std::string line = Std(Figures->verticalHeaderItem(row)->text());
        for (int c = 0; c < Figures->columnCount(); ++c)
            line += '\t' + Std(Figures->item(row, c)->text());
        lines.push_back(line);
    }
    return Q(JoinLinesCrLf(lines));
}

void StatisticsWindow::CopyClick() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        TForm1::ShowMessageBox("The statistics could not be placed on the clipboard.", kCaptionError);
        return;
    }
    clipboard->setText(ClipboardText());
}

} // namespace kantrel::ui
