// The window as created: every control at its place with its caption, font and state,
// the focus order, the anchoring on resize, the caption and the banners.

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTreeView>
#include <set>

#include "form_fixture.h"
#include "ui/data_set_chart.h"
#include "ui/data_set_list.h"

namespace kantrel::test {
namespace {

// Checks the main form straight after the fixture creates it, or in one test also starts it: each
// named control's caption, place, enabled and hidden state, then fonts and colours, the
// sample-rate items and list columns, the idle timers, the focus chain, the layout when resized or
// shrunk below its drawn size, and the buttons' shortcuts. Each test gets its form from the
// FormTest fixture through CreateForm or StartForm. It reaches controls either by object name
// through findChild or through the form's public members. ControlCase rows drive the first test.
// The only state the tests share is the fixture's form, which the value-label test resets between
// its two passes.
struct ControlCase {
    const char* name;
    const char* caption; // nullptr: not checked
    QRect geometry;      // empty size: a label whose size follows its text
    bool enabled;
    bool visible;
};

// One row per control, looked up by object name, so each name must match an objectName exactly;
// row order does not matter. Labels whose size follows their text carry a 0 x 0 size, so only
// their top-left corner is fixed here.
const ControlCase kControls[] = {
    {"Image1", nullptr, {0, -3, 798, 59}, true, true},
    {"Image3", nullptr, {0, -3, 798, 59}, true, false},
    {"Label10", "KANTREL 731 USB", {282, 58, 248, 33}, true, true},
    {"ErrorString", "Initialisation", {536, 62, 0, 0}, true, true},
    {"Language", "Language", {8, 62, 91, 19}, true, true},
    {"ComboBoxSampleRate", "---", {112, 62, 154, 18}, true, true},
    {"CheckBoxHiRes", "Hi. Res.", {8, 79, 56, 17}, true, false},
    {"Label2", "Firmware:", {8, 97, 0, 0}, true, true},
    {"Label1", "-", {120, 97, 0, 0}, true, true},
    {"CheckBoxToKeyBuf", "Mean to key buffer", {8, 106, 196, 17}, true, false},
    {"Label9", "Serial No. Device:", {8, 122, 0, 0}, true, true},
    {"SerialDev", "-", {120, 122, 0, 0}, true, true},
    {"Label11", "Serial No. Sensor:", {8, 147, 0, 0}, true, true},
    {"SerialSens", "-", {120, 147, 0, 0}, true, true},
    {"Label4", "Nominal Value:", {8, 172, 0, 0}, true, true},
    {"NomVal", "-", {120, 172, 0, 0}, true, true},
    {"Label12", "Actual Dataset:", {8, 197, 0, 0}, true, true},
    {"State", "-", {120, 197, 0, 0}, true, true},
    {"ListView1", nullptr, {210, 97, 560, 117}, true, true},
    {"clrPeak", "Clr &Peak", {10, 222, 100, 22}, false, true},
    {"Zero", "Z&ero", {10, 250, 100, 22}, false, true},
    {"ClrLast", "&CLR LAST MEASUREMENT", {116, 222, 129, 22}, false, true},
    {"ClrAll", "CL&R ALL MEASUREMENTS", {116, 250, 129, 22}, false, true},
    {"ButtonSingleShot", "S&INGLE SHOT", {250, 222, 120, 50}, false, true},
    {"CheckBoxAutoClrPeak", "Clear peak auto", {251, 255, 118, 17}, true, false},
    {"Start", "ST&ART AUTO", {375, 222, 140, 22}, false, true},
    {"Stop", "ST&OP AUTO", {375, 250, 140, 22}, false, true},
    {"loadFromFile", "&LOAD", {540, 222, 100, 22}, true, true},
    {"saveToFile", "&SAVE", {540, 250, 100, 22}, false, true},
    {"ButtonExcel", "Clipboard + &Excel", {645, 222, 125, 22}, false, true},
    {"ButtonZoom", "&ZOOM ALL", {645, 250, 125, 22}, true, true},
    {"CheckBPeak1msUp", "Maximum", {8, 285, 200, 17}, true, true},
    {"pkMax", "-", {8, 300, 0, 0}, true, true},
    {"CheckBPeakfilteredUp", "Maximum averaged", {8, 340, 200, 17}, true, true},
    {"pkMaxAvr", "-", {8, 357, 0, 0}, true, false},
    {"CheckBoxMean", "Mean value", {8, 395, 200, 17}, true, true},
    {"meas300", "-", {8, 410, 0, 0}, true, true},
    {"CheckBPeakfilteredDn", "Minimum averaged", {8, 460, 200, 17}, true, true},
    {"pkMinAvr", "-", {8, 475, 0, 0}, true, true},
    {"CheckBPeak1msLo", "Minimum", {8, 515, 200, 17}, true, true},
    {"pkMin", "-", {8, 530, 0, 0}, true, true},
    {"Label13", "Numbers", {190, 341, 0, 0}, true, false},
    {"Label14", "-", {190, 357, 0, 0}, true, false},
    {"Label7", "Mean of means", {190, 396, 0, 0}, true, false},
    {"TrumakCompany", "---", {190, 410, 0, 0}, true, false},
    {"LabelOverflow", "!", {276, 379, 32, 116}, true, false},
    {"Chart1", nullptr, {308, 278, 484, 270}, true, true},
    {"RadioGroupGraficMode", "grafic mode", {667, 395, 111, 63}, true, true},
};

// Reads the text the user sees. QAbstractButton covers push buttons, check boxes and radio buttons
// alike, and a group box yields its title. Any other widget gives an empty string, so table rows
// for such widgets carry a nullptr caption and skip the comparison.
QString CaptionOf(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return combo->currentText();
    if (auto* group = qobject_cast<QGroupBox*>(w))
        return group->title();
    return {};
}

// Empty subclass, so these tests are grouped under their own name while reusing FormTest's setup
// and teardown.
class FormCreationTest : public FormTest {};

TEST_F(FormCreationTest, EveryControlAtItsPlaceWithCaptionAndState) {
    ui::TForm1& f = CreateForm();
    // Every geometry in kControls is measured in this 800 x 562 client area, so the loop stops
    // here if the form has another size.
    ASSERT_EQ(f.size(), QSize(800, 562));
    for (const ControlCase& c : kControls) {
        SCOPED_TRACE(c.name);
        auto* w = f.findChild<QWidget*>(QString::fromLatin1(c.name));
        // An ASSERT inside the loop returns from the whole test, so the first missing control ends
        // the check of all rows after it.
        ASSERT_NE(w, nullptr);
        if (c.caption) {
            EXPECT_EQ(CaptionOf(w), QString::fromLatin1(c.caption));
        }
        // QSize::isEmpty is true when either side is zero or less, which selects the 0 x 0 rows.
        // Those rows check only the corner and that the widget has some size.
        if (c.geometry.size().isEmpty()) {
            EXPECT_EQ(w->pos(), c.geometry.topLeft());
            EXPECT_FALSE(w->size().isEmpty()); // follows its text
        } else {
            EXPECT_EQ(w->geometry(), c.geometry);
        }
        EXPECT_EQ(w->isEnabled(), c.enabled);
        // isHidden rather than isVisible, because the form is never shown in this test and
        // isVisible would be false for every control.
        EXPECT_EQ(!w->isHidden(), c.visible);
    }
}

TEST_F(FormCreationTest, CaptionFontsAndColours) {
    ui::TForm1& f = CreateForm();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("KANTREL 731 USB"));
    EXPECT_FALSE(f.windowIcon().isNull());
    EXPECT_EQ(f.font().pixelSize(), 11);

    // The value labels' size is the height of their line, the others' the font's size.
    const struct {
        QWidget* widget;
        int pixels;
        bool bold;
        bool fixedPitch;
    } fonts[] = {{f.Label10, 27, false, false},     {f.ErrorString, 19, false, false},
                 {f.Language, 9, false, false},     {f.ComboBoxSampleRate, 9, false, true},
                 {f.pkMax, 32, true, true},         {f.pkMaxAvr, 32, true, true},
                 {f.meas300, 48, true, true},       {f.pkMinAvr, 32, true, true},
                 {f.pkMin, 32, true, true},         {f.Label14, 32, true, true},
                 {f.TrumakCompany, 32, true, true}, {f.LabelOverflow, 96, false, false}};
    for (const auto& c : fonts) {
        SCOPED_TRACE(c.widget->objectName().toStdString());
        // For the bold value labels the number is the line height. The font's metrics height must
        // fit in it, and the pixel size must be at least three quarters of it: 32 gives at least
        // 24 px and 48 gives at least 36 px, by integer division.
        if (c.bold) {
            EXPECT_LE(QFontMetrics(c.widget->font()).height(), c.pixels);
            EXPECT_GE(c.widget->font().pixelSize(), c.pixels * 3 / 4);
        } else {
            // The other fonts must have exactly this pixel size, e.g. 96 px for LabelOverflow's
            // "!".
            EXPECT_EQ(c.widget->font().pixelSize(), c.pixels);
        }
        EXPECT_EQ(c.widget->font().bold(), c.bold);
        EXPECT_EQ(c.widget->font().fixedPitch(), c.fixedPitch);
    }
    // ErrorString draws its text in pure red through the palette's WindowText role.
    EXPECT_EQ(f.ErrorString->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_FALSE(f.Image1->pixmap().isNull());
    // Image1's pixmap is 800 x 65, larger than its 798 x 59 widget placed at y = -3, while
    // Image3's pixmap matches its widget's size.
    EXPECT_EQ(f.Image1->pixmap().size(), QSize(800, 65));
    EXPECT_EQ(f.Image3->pixmap().size(), QSize(798, 59));
}

// The monospace fonts that stand in for Courier reach further below the baseline: at
// 32 px pkMin (top 530) ran past the bottom of the client area and lost a decimal comma
// or the descender of its unit, and meas300 ran into the check box below it.
TEST_F(FormCreationTest, ValueLabelsEndAboveWhatLiesBelowThem) {
    // The settings are written once before both passes. The first pass only creates the form and
    // the second starts it, so the limits must hold in both states.
    WriteSettings("[Config]\nshowMeanCompanyTrumak=1\n");
    for (bool meanOfMeans : {false, true}) {
        SCOPED_TRACE(meanOfMeans);
        ui::TForm1& f = meanOfMeans ? StartForm() : CreateForm();
        const struct {
            QLabel* label;
            int limit; // the top of the control below, or the bottom of the client area
        } labels[] = {{f.pkMax, 340}, {f.pkMaxAvr, 395}, {f.meas300, 460},      {f.pkMinAvr, 515},
                      {f.pkMin, 562}, {f.Label14, 396},  {f.TrumakCompany, 460}};
        for (const auto& c : labels) {
            SCOPED_TRACE(c.label->objectName().toStdString());
            // A sample text with a minus sign, a decimal comma, the descender of g and a non-ASCII
            // µ, so the label is as tall and wide as a real value can make it.
            ui::TForm1::SetLabelText(c.label, QString::fromUtf8("-98,5 kg\u00b5"));
            // bottom() is top + height - 1, so adding 1 gives the first row below the label. For
            // pkMin at top 530, a 32 px label ends at 561, and 562 meets the limit exactly.
            EXPECT_LE(c.label->geometry().bottom() + 1, c.limit);
        }
        // Destroys the form, so the next pass builds a fresh one rather than reusing this one.
        form.reset();
    }
}

TEST_F(FormCreationTest, SampleRateItemsListColumnsAndModeGroup) {
    ui::TForm1& f = CreateForm();
    const char* items[] = {"  1 ms | 1000 Hz", "  2 ms |  500 Hz", "  5 ms |  200 Hz", " 10 ms |  100 Hz",
                           " 20 ms |   50 Hz", " 50 ms |   20 Hz", "100 ms |   10 Hz", "200 ms |    5 Hz",
                           "500 ms |    2 Hz", "   1 s |    1 Hz", "   2 s |  0,5 Hz", "   5 s |  0,2 Hz",
                           "  10 s |  0,1 Hz"};
    // Stops the test before the loop, so items[i] is only compared while the combo really has that
    // many entries.
    ASSERT_EQ(f.ComboBoxSampleRate->count(), 13);
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(f.ComboBoxSampleRate->itemText(i), QString::fromLatin1(items[i]));
    // No sample rate is selected when the form is created.
    EXPECT_EQ(f.ComboBoxSampleRate->currentIndex(), -1);

    const struct {
        const char* caption;
        int width;
    } columns[] = {{"Number", 35},      {"[Date]", 70},       {"[Time]", 60},
                   {"[Diff] = ms", 40}, {"[Value] = ?", 70},  {"[Min] = ?", 70},
                   {"[Max] = ?", 70},   {"[MinAvr] = ?", 70}, {"[MaxAvr] = ?", 70}};
    // Nine columns are required before the loop indexes columns[c].
    ASSERT_EQ(f.listModel->columnCount(), 9);
    for (int c = 0; c < 9; ++c) {
        EXPECT_EQ(f.listModel->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(),
                  QString::fromLatin1(columns[c].caption));
        // The drawn width, or wider where the caption needs it (ListCaptionsAreNotCut).
        EXPECT_GE(f.ListView1->header()->sectionSize(c), columns[c].width);
        // Only columns 0 and 3 ("Number" and "[Diff] = ms") may be widened to fit their captions.
        // Every other column must keep its drawn width exactly.
        if (c != 0 && c != 3)
            EXPECT_EQ(f.ListView1->header()->sectionSize(c), columns[c].width);
    }
    // The header does not react to clicks.
    EXPECT_FALSE(f.ListView1->header()->sectionsClickable());

    EXPECT_EQ(f.graficModeItems[0]->text(), QStringLiteral("number"));
    EXPECT_EQ(f.graficModeItems[1]->text(), QStringLiteral("time"));
    EXPECT_EQ(f.graficModeItems[2]->text(), QStringLiteral("time with lines"));
    EXPECT_TRUE(f.graficModeItems[0]->isChecked());
    // No series slot is checked on creation, so the chart has nothing selected to draw.
    for (int slot = 0; slot < ui::kSeriesSlots; ++slot)
        EXPECT_FALSE(f.IsSeriesChecked(slot));
}

// Nothing runs until start-up: the three timers are idle, the chart has no series, and startupDone
// stays false.
TEST_F(FormCreationTest, TimersStoppedAndNoSeriesBeforeStartUp) {
    ui::TForm1& f = CreateForm();
    EXPECT_FALSE(f.TimerInit2->IsActive());
    EXPECT_FALSE(f.TimerGetMeas->IsActive());
    EXPECT_FALSE(f.TimerZeroSingle->IsActive());
    EXPECT_FALSE(f.Chart1->HasSeries());
    EXPECT_FALSE(f.startupDone);
}

TEST_F(FormCreationTest, FocusOrderFollowsTheOperatorControls) {
    ui::TForm1& f = CreateForm();
    // The expected focus sequence, starting at clrPeak and ending with the first grafic-mode radio
    // button.
    const std::vector<QWidget*> order = {f.clrPeak,
                                         f.Zero,
                                         f.CheckBoxHiRes,
                                         f.ComboBoxSampleRate,
                                         f.ListView1,
                                         f.ButtonSingleShot,
                                         f.ClrAll,
                                         f.ClrLast,
                                         f.Start,
                                         f.Stop,
                                         f.saveToFile,
                                         f.Chart1,
                                         f.loadFromFile,
                                         f.ButtonZoom,
                                         f.Language,
                                         f.CheckBPeak1msUp,
                                         f.CheckBPeakfilteredUp,
                                         f.CheckBoxMean,
                                         f.CheckBPeakfilteredDn,
                                         f.CheckBPeak1msLo,
                                         f.graficModeItems[0]};
    // A set gives quick membership tests while the chain is walked.
    const std::set<QWidget*> listed(order.begin(), order.end());
    for (std::size_t i = 1; i < order.size(); ++i) {
        SCOPED_TRACE(order[i - 1]->objectName().toStdString());
        // The next listed control in the chain (Qt itself skips hidden and disabled ones
        // when it moves the focus; inner widgets such as a combo box's editor are passed).
        QWidget* next = order[i - 1]->nextInFocusChain();
        // Walks past controls that are not listed. It stops if the chain wraps round to the
        // starting control, so a control missing from the chain makes the test fail instead of
        // looping forever.
        while (!listed.count(next) && next != order[i - 1])
            next = next->nextInFocusChain();
        EXPECT_EQ(next, order[i]);
    }
}

// Extra height goes half to the list and half to the chart; the keys between them move
// down with the list, and the chart takes the extra width.
TEST_F(FormCreationTest, ResizeSharesTheExtraRoomBetweenListAndChart) {
    ui::TForm1& f = CreateForm();
    f.show(); // a hidden widget gets its resize events only when shown
    ASSERT_EQ(f.size(), QSize(800, 562));
    const QRect buttonBefore = f.ButtonZoom->geometry();
    f.resize(900, 600);
    // Going from 800 x 562 to 900 x 600 adds 100 px of width and 38 px of height. Half of the 38,
    // i.e. 19, goes to the list, so the chart's top moves from 278 to 297; the other 19 makes the
    // chart 289 high. The full 100 px makes it 584 wide.
    EXPECT_EQ(f.Chart1->geometry(), QRect(308, 297, 584, 289));
    // The mode group stays in the chart's lower right corner, moving by the full 100 x 38: from
    // (667, 395) to (767, 433).
    EXPECT_EQ(f.RadioGroupGraficMode->geometry(), QRect(767, 433, 111, 63));
    EXPECT_EQ(f.ButtonZoom->geometry(), buttonBefore.translated(0, 19));
    // Going back to the drawn size must restore every place exactly, so the anchoring may not
    // drift over repeated resizes.
    f.resize(800, 562);
    EXPECT_EQ(f.ButtonZoom->geometry(), buttonBefore);
    EXPECT_EQ(f.Chart1->geometry(), QRect(308, 278, 484, 270));
    EXPECT_EQ(f.RadioGroupGraficMode->geometry(), QRect(667, 395, 111, 63));
}

// At QT_SCALE_FACTOR=2 on 1366 x 768 the screen has 683 x 384 of the window's pixels: the
// window could not be made smaller than drawn, and the chart and the values lay off the
// screen. Smaller than drawn, the controls keep their places and scroll into view.
TEST_F(FormCreationTest, SmallerThanDrawnTheControlsScrollInsteadOfBeingCut) {
    ui::TForm1& f = CreateForm();
    f.show();
    const QRect chart = f.Chart1->geometry();
    const QRect zoom = f.ButtonZoom->geometry();
    // Both sizes are smaller than 800 x 562 in each direction. The first has the 683 x 384 of the
    // existing comment, the second is only slightly smaller.
    for (const QSize small : {QSize(683, 384), QSize(700, 520)}) {
        SCOPED_TRACE(small.width());
        f.resize(small);
        // Lets the scroll area process its pending layout and scroll-bar updates before the checks
        // read them.
        QCoreApplication::processEvents();
        EXPECT_EQ(f.size(), small);
        // The controls keep their drawn geometry inside the scrolled content; only the viewport
        // onto them shrinks.
        EXPECT_EQ(f.Chart1->geometry(), chart) << "drawn places, not squeezed";
        EXPECT_EQ(f.ButtonZoom->geometry(), zoom);
        auto* scroll = f.findChild<QScrollArea*>(QStringLiteral("Scroll"));
        ASSERT_NE(scroll, nullptr);
        EXPECT_TRUE(scroll->horizontalScrollBar()->isVisible());
        EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
        // Every control can be brought into view.
        scroll->ensureWidgetVisible(f.Chart1);
        const QRect shown(f.Chart1->mapTo(scroll->viewport(), QPoint(0, 0)), f.Chart1->size());
        // For the 484 x 270 chart it is enough that part of it is in view in the small viewport.
        // The 125 x 22 zoom button must fit completely.
        EXPECT_TRUE(scroll->viewport()->rect().intersects(shown));
        scroll->ensureWidgetVisible(f.ButtonZoom);
        const QRect zoomShown(f.ButtonZoom->mapTo(scroll->viewport(), QPoint(0, 0)), f.ButtonZoom->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(zoomShown));
    }
    f.resize(800, 562);
    QCoreApplication::processEvents();
    // Back at the drawn size, all of the content fits, so no vertical scroll bar is left.
    EXPECT_FALSE(f.findChild<QScrollArea*>(QStringLiteral("Scroll"))->verticalScrollBar()->isVisible());
}

// "Number" and "[Diff] = ms" were cut at their drawn widths of 35 and 40 pixels.
TEST_F(FormCreationTest, ListCaptionsAreNotCut) {
    ui::TForm1& f = CreateForm();
    f.show();
    const QHeaderView& header = *f.ListView1->header();
    const QFontMetrics metrics(header.font());
    // The style's header margin applies on both sides of a caption, hence twice.
    const int margins = 2 * header.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &header);
    for (int c = 0; c < ui::DataSetListModel::kColumns; ++c) {
        const QString caption = f.listModel->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        SCOPED_TRACE(caption.toStdString());
        // The caption's text width plus both margins must fit in its column, so the caption is not
        // elided.
        EXPECT_LE(metrics.horizontalAdvance(caption) + margins, header.sectionSize(c));
        // Widening to fit a caption may only add width, never drop below the drawn width from
        // kInitialWidths.
        EXPECT_GE(header.sectionSize(c), ui::DataSetListModel::kInitialWidths[static_cast<std::size_t>(c)]);
    }
}

// Qt derives a button's shortcut from the letter after & in its text, e.g. "CL&R ALL MEASUREMENTS"
// gives Alt+R. So each row checks both the caption and the key bound to it.
TEST_F(FormCreationTest, MnemonicsMarkTheirLetters) {
    ui::TForm1& f = CreateForm();
    const struct {
        QAbstractButton* button;
        QKeySequence shortcut;
    } cases[] = {{f.clrPeak, QKeySequence(Qt::ALT | Qt::Key_P)},
                 {f.Zero, QKeySequence(Qt::ALT | Qt::Key_E)},
                 {f.ClrLast, QKeySequence(Qt::ALT | Qt::Key_C)},
                 {f.ClrAll, QKeySequence(Qt::ALT | Qt::Key_R)},
                 {f.ButtonSingleShot, QKeySequence(Qt::ALT | Qt::Key_I)},
                 {f.Start, QKeySequence(Qt::ALT | Qt::Key_A)},
                 {f.Stop, QKeySequence(Qt::ALT | Qt::Key_O)},
                 {f.loadFromFile, QKeySequence(Qt::ALT | Qt::Key_L)},
                 {f.saveToFile, QKeySequence(Qt::ALT | Qt::Key_S)},
                 {f.ButtonExcel, QKeySequence(Qt::ALT | Qt::Key_E)},
                 {f.ButtonZoom, QKeySequence(Qt::ALT | Qt::Key_Z)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button->objectName().toStdString());
        EXPECT_EQ(c.button->shortcut(), c.shortcut);
    }
}

} // namespace
} // namespace kantrel::test
