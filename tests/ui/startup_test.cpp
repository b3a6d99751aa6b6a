// The start-up sequence with a missing, a default and a customised settings file, and
// its three early ends; chart-mode changes before and after it.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "form_fixture.h"
#include "measure/device_parameters.h"
#include "measure/format_value.h"
#include "measure/meas_data.h"
#include "settings/settings.h"
#include "support/file_owners.h"
#include "support/test_environment.h"
#include "ui/data_set_chart.h"
#include "ui/pattern_ticker.h"

namespace kantrel::test {
namespace {

// Starts the main form in an isolated environment under different settings files and checks the
// window it leaves. The checks cover the widgets shown, their layout, the chart mode and the
// in-memory settings, and whether the settings file was written. The other tests click the
// chart-mode radios, the series boxes, the sample-rate combo and the high-resolution box, then
// read back both the widgets and the stored file. A form made with CreateForm but never shown has
// not run its start-up, so its clicks must change nothing, while showing it runs the start-up.
const QString kVersionedTitle = QStringLiteral("KANTREL 731 USB (Version: " KANTREL_VERSION ")[*]");

class StartupTest : public FormTest {};

// Shared check for every start that ends with default settings. An ASSERT in this void helper
// returns only from the helper; the calling test carries on.
void ExpectDefaultWindow(ui::TForm1& f) {
    EXPECT_TRUE(f.startupDone);
    EXPECT_EQ(f.windowTitle(), kVersionedTitle);
    EXPECT_TRUE(f.graficModeItems[0]->isChecked());
    EXPECT_FALSE(f.Chart1->UsesLineSeries());
    ASSERT_TRUE(f.Chart1->HasSeries());
    EXPECT_EQ(f.Chart1->xAxis->label(), QStringLiteral("[n] = 1"));
    EXPECT_TRUE(f.CheckBPeak1msUp->isChecked());
    EXPECT_TRUE(f.CheckBPeak1msLo->isChecked());
    EXPECT_TRUE(f.CheckBoxMean->isChecked());
    EXPECT_FALSE(f.CheckBPeakfilteredUp->isChecked());
    EXPECT_FALSE(f.CheckBPeakfilteredDn->isChecked());
    EXPECT_FALSE(f.pkMax->isHidden());
    EXPECT_FALSE(f.pkMin->isHidden());
    EXPECT_FALSE(f.meas300->isHidden());
    EXPECT_TRUE(f.pkMaxAvr->isHidden());
    EXPECT_TRUE(f.pkMinAvr->isHidden());
    EXPECT_TRUE(f.CheckBoxHiRes->isHidden());
    EXPECT_TRUE(f.CheckBoxToKeyBuf->isHidden());
    EXPECT_TRUE(f.CheckBoxAutoClrPeak->isHidden());
    EXPECT_EQ(f.ButtonSingleShot->height(), 50);
    EXPECT_EQ(f.ComboBoxSampleRate->currentIndex(), 6);
    // The sample-rate index is held both by the combo and by the sampleRateIndex variable, and
    // after start-up the two must agree.
    EXPECT_EQ(sampleRateIndex, 6);
    // English plus the languages of the default language file copied at the first start.
    ASSERT_EQ(f.Language->count(), 2);
    EXPECT_EQ(f.Language->itemText(0), QStringLiteral("English"));
    EXPECT_EQ(f.Language->itemText(1), QStringLiteral("Deutsch"));
    EXPECT_EQ(f.Language->currentIndex(), 0);
    EXPECT_TRUE(f.Label7->isHidden());
    EXPECT_TRUE(f.TrumakCompany->isHidden());
    EXPECT_EQ(f.Chart1->geometry(), QRect(308, 278, 484, 270));
    EXPECT_EQ(f.State->pos(), QPoint(120, 197));
}

TEST_F(StartupTest, MissingSettingsFileGivesTheDefaultsAndWritesNothing) {
    ExpectDefaultWindow(StartForm());
    // Start-up must not create the settings file when none was there.
    EXPECT_FALSE(std::filesystem::exists(IsolatedEnvironment::Root() + "/work/731config.ini"));
    EXPECT_TRUE(boxes.messages.empty());
    EXPECT_TRUE(boxes.errors.empty());
    // The per-user folder was prepared on the way.
    EXPECT_TRUE(
        std::filesystem::is_directory(IsolatedEnvironment::Root() + "/home/.config/Marvix/Kantrel 731 USB"));
}

TEST_F(StartupTest, DefaultSettingsFileIsAppliedAndLeftUnchanged) {
    // The shipped default file from the source tree. An empty read would make the final comparison
    // pass trivially, so the test stops there.
    const std::string defaults = ReadFileBytes(std::string(KANTREL_SOURCE_DIR) + "/data/731config.ini");
    ASSERT_FALSE(defaults.empty());
    WriteSettings(defaults);
    ExpectDefaultWindow(StartForm());
    // The file must be byte-for-byte unchanged, so applying the defaults may not rewrite it, even
    // in another key order.
    EXPECT_EQ(ReadSettingsFile(), defaults);
}

// A settings file that others may write could choose the program SINGLE SHOT starts: the
// window comes up with the default settings, says why in a box, and leaves the file alone.
TEST_F(StartupTest, SettingsOthersMayWriteAreNotObeyed) {
    // SampleRate=3 and graficMode=2 are values the customised test shows taking effect, so
    // ExpectDefaultWindow fails if any key here were obeyed.
    const std::string planted = "[Config]\nSampleRate=3\ngraficMode=2\nextProgramm=/bin/sh\nextParameter=-c id\n";
    WriteSettings(planted);
    // Mode 0666 lets group and others write the file, which is the case refused. If chmod fails,
    // the rest would prove nothing.
    ASSERT_EQ(::chmod(SettingsPath().c_str(), 0666), 0);
    ExpectDefaultWindow(StartForm());
    // The external program key must stay empty in the in-memory settings as well, not only in the
    // window.
    EXPECT_EQ(settings.extProgramm, "");
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0].caption, "WARNING");
    // The owner is named by the effective user id, since this test process created the file.
    EXPECT_EQ(boxes.messages[0].text, "The settings are not used: \"" + SettingsPath() + "\" (owner " +
                                          FileOwners::UserName(::geteuid()) +
                                          ", mode 0666) may be written by its group or by others. The program "
                                          "uses the default settings and stores none.");
    // The refused file stays exactly as planted.
    EXPECT_EQ(ReadSettingsFile(), planted);
}

TEST_F(StartupTest, CustomisedSettingsShapeTheWindow) {
    // Every display and layout key is set away from its default, including both Show…CheckBox keys
    // that make the optional boxes visible.
    WriteSettings("[Config]\nSampleRate=3\nResolution=1\ngraficMode=2\nshowPeakUp=0\nshowPeakDn=1\n"
                  "showPeakUpFiltered=0\nshowPeakDnFiltered=1\nshowMean=0\nshowMeanCompanyTrumak=1\n"
                  "ClrPeakAfterSingleShot=1\nTimerClrPeakMs=400\nShowClrPeakCheckBox=1\n"
                  "WriteToKeyBuffer=1\nShowKeyBufCheckBox=1\n");
    ui::TForm1& f = StartForm();
    EXPECT_TRUE(f.startupDone);
    EXPECT_EQ(f.windowTitle(), kVersionedTitle);
    EXPECT_EQ(sampleRateIndex, 3);
    EXPECT_EQ(f.ComboBoxSampleRate->currentIndex(), 3);
    EXPECT_FALSE(f.CheckBoxHiRes->isHidden());

    EXPECT_TRUE(f.graficModeItems[2]->isChecked());
    // Mode 2 is the only mode drawn with line series, on a time axis with three decimals.
    EXPECT_TRUE(f.Chart1->UsesLineSeries());
    EXPECT_EQ(f.Chart1->xAxis->label(), QStringLiteral("[t] = s"));
    EXPECT_EQ(f.Chart1->BottomTicker().Pattern(), QStringLiteral("0.000"));

    // Each series box pairs with its value label, and the label shows exactly when the box is
    // checked. The flags here mirror the show… keys written above.
    const struct {
        QCheckBox* box;
        QLabel* label;
        bool on;
    } series[] = {{f.CheckBPeak1msUp, f.pkMax, false},
                  {f.CheckBPeak1msLo, f.pkMin, true},
                  {f.CheckBPeakfilteredUp, f.pkMaxAvr, false},
                  {f.CheckBPeakfilteredDn, f.pkMinAvr, true},
                  {f.CheckBoxMean, f.meas300, false}};
    for (const auto& s : series) {
        SCOPED_TRACE(s.box->objectName().toStdString());
        EXPECT_EQ(s.box->isChecked(), s.on);
        EXPECT_EQ(!s.label->isHidden(), s.on);
    }

    EXPECT_FALSE(f.CheckBoxAutoClrPeak->isHidden());
    EXPECT_TRUE(f.CheckBoxAutoClrPeak->isChecked());
    // Compare this with the height of 50 in the default window, where the auto-clear box is
    // hidden.
    EXPECT_EQ(f.ButtonSingleShot->height(), 30);
    EXPECT_EQ(f.timerZeroSingleMs, 400);

    EXPECT_FALSE(f.CheckBoxToKeyBuf->isHidden());
    EXPECT_TRUE(f.CheckBoxToKeyBuf->isChecked());
    EXPECT_EQ(f.CheckBoxToKeyBuf->pos(), QPoint(8, 100));
    // With the key-buffer box shown, the info labels sit at these positions, whereas State is at a
    // different position in the default window.
    const struct {
        QLabel* label;
        QPoint at;
    } moved[] = {{f.Label1, {120, 120}}, {f.Label2, {8, 120}},       {f.SerialDev, {120, 140}},
                 {f.Label9, {8, 140}},   {f.SerialSens, {120, 160}}, {f.Label11, {8, 160}},
                 {f.NomVal, {120, 180}}, {f.Label4, {8, 180}},       {f.State, {120, 200}},
                 {f.Label12, {8, 200}}};
    for (const auto& m : moved) {
        SCOPED_TRACE(m.label->objectName().toStdString());
        EXPECT_EQ(m.label->pos(), m.at);
    }
    // The key-buffer box switches the instrument key's capture on with it.
    EXPECT_EQ(settings.useSelKeySingleShot, 1);
    // Unlike with the default file, start-up rewrote this one, storing the derived
    // useSelKeySingleShot key next to the two keys it read.
    const std::string file = ReadSettingsFile();
    EXPECT_NE(file.find("useSelKeySingleShot=1"), std::string::npos);
    EXPECT_NE(file.find("WriteToKeyBuffer=1"), std::string::npos);
    EXPECT_NE(file.find("ClrPeakAfterSingleShot=1"), std::string::npos);

    // In the default window the first two of these labels are hidden.
    for (QLabel* label : {f.Label7, f.TrumakCompany, f.Label13, f.Label14})
        EXPECT_FALSE(label->isHidden());
    EXPECT_EQ(f.meas300->font(), f.pkMax->font()); // 32 px, as the other value labels
    EXPECT_EQ(f.Chart1->geometry(), QRect(375, 278, 400, 270));
}

TEST_F(StartupTest, NarrowChartStillFollowsTheWindowEdges) {
    // Only this one key is set, so the chart begins at its narrowed geometry before the window is
    // resized.
    WriteSettings("[Config]\nshowMeanCompanyTrumak=1\n");
    // CreateForm then show is used so that the start-up runs before the resize.
    ui::TForm1& f = CreateForm();
    f.show();
    ASSERT_TRUE(f.startupDone);
    f.resize(900, 662);
    EXPECT_EQ(f.Chart1->geometry(), QRect(375, 328, 500, 320)); // half the extra height
}

// Only the application-data lookup is overridden, so that it finds nothing; every other folder
// comes from the base class.
class NoAppData : public SystemFolders {
public:
    std::optional<std::string> AppDataFolder() const override { return std::nullopt; }
};

TEST_F(StartupTest, NoApplicationDataFolderLeavesTheCreationStateAndNeverConnects) {
    NoAppData folders;
    // These folders are reset to nullptr at the end so later tests get the normal folders back.
    // Only EXPECTs lie in between, so no failed ASSERT can skip that reset.
    SetSystemFolders(&folders);
    ui::TForm1& f = StartForm();
    EXPECT_EQ(boxes.messages, (std::vector<Box>{{"Path to AppData not found", "Error"}}));
    EXPECT_TRUE(f.startupDone);
    EXPECT_EQ(f.windowTitle(), kVersionedTitle);
    // Start-up completes, with the title set, but it never creates the measurement store, and the
    // status keeps its initial text.
    EXPECT_EQ(measData, nullptr);
    EXPECT_EQ(f.StatusText(), QStringLiteral("Initialisation"));
    EXPECT_TRUE(f.loadFromFile->isEnabled());
    EXPECT_FALSE(f.ClrAll->isEnabled());
    // Every chart choice then tries to store and says why it cannot.
    f.CheckBoxMean->click();
    // The click adds exactly one box to the one from start-up.
    EXPECT_EQ(boxes.messages.size(), 2u);
    EXPECT_EQ(boxes.messages.back(), (Box{"Path to AppData not found", "Error"}));
    EXPECT_FALSE(f.meas300->isHidden()); // the label keeps its state
    SetSystemFolders(nullptr);
}

TEST_F(StartupTest, FolderThatCannotBeCreatedEndsTheStartUp) {
    // A file where the settings folder should go.
    const std::string blocker = IsolatedEnvironment::Root() + "/home/.config/Marvix";
    WriteFileBytes(blocker, "not a folder");
    CreateForm();
    form->show();
    ASSERT_EQ(boxes.errors.size(), 1u);
    EXPECT_EQ(boxes.errors[0], "Cannot create " + blocker);
    EXPECT_FALSE(form->startupDone);
    // After the early end the title keeps its plain text, without the version or the [*]
    // modified-marker placeholder.
    EXPECT_EQ(form->windowTitle(), QStringLiteral("KANTREL 731 USB"));
    EXPECT_EQ(measData, nullptr);
    EXPECT_FALSE(form->Chart1->HasSeries());
}

TEST_F(StartupTest, ChartModeChangesAreBlockedBeforeStartUp) {
    // The form is never shown, so start-up has not run.
    ui::TForm1& f = CreateForm();
    f.graficModeItems[1]->click();
    EXPECT_EQ(settings.graficMode, 0);
    EXPECT_FALSE(f.Chart1->HasSeries());
    f.CheckBPeak1msUp->click();
    // pkMax was visible before the click and stays so, because the click is ignored.
    EXPECT_FALSE(f.pkMax->isHidden());
    EXPECT_FALSE(std::filesystem::exists(IsolatedEnvironment::Root() + "/work/731config.ini"));
    EXPECT_TRUE(boxes.messages.empty());
}

TEST_F(StartupTest, ChartModeChangeAfterStartUpStoresAndRebuildsTheSeries) {
    WriteSettings("[Config]\ngraficMode=0\n");
    ui::TForm1& f = StartForm();
    // A point in the value slot shows that each mode change rebuilds the series empty.
    f.Chart1->AddPoint(ui::kSlotValue, 1, 2);
    const struct {
        int mode;
        bool lines;
        const char* axis;
    } cases[] = {{1, false, "[t] = s"}, {2, true, "[t] = s"}, {0, false, "[n] = 1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        f.graficModeItems[static_cast<std::size_t>(c.mode)]->click();
        EXPECT_EQ(settings.graficMode, c.mode);
        EXPECT_NE(ReadSettingsFile().find("graficMode=" + std::to_string(c.mode)), std::string::npos);
        EXPECT_EQ(f.Chart1->UsesLineSeries(), c.lines);
        EXPECT_EQ(f.Chart1->PointCount(ui::kSlotValue), 0);
        EXPECT_EQ(f.Chart1->xAxis->label(), QString::fromLatin1(c.axis));
        // The graph count stays at five whatever the mode.
        EXPECT_EQ(f.Chart1->graphCount(), 5);
    }
}

TEST_F(StartupTest, SeriesCheckBoxesStoreTheirKeysAndShowTheirLabels) {
    ui::TForm1& f = StartForm();
    const struct {
        QCheckBox* box;
        QLabel* label;
        const char* key;
    } cases[] = {{f.CheckBPeak1msUp, f.pkMax, "showPeakUp"},
                 {f.CheckBPeakfilteredUp, f.pkMaxAvr, "showPeakUpFiltered"},
                 {f.CheckBoxMean, f.meas300, "showMean"},
                 {f.CheckBPeakfilteredDn, f.pkMinAvr, "showPeakDnFiltered"},
                 {f.CheckBPeak1msLo, f.pkMin, "showPeakDn"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Two rounds first flip each box away from its start state and then back, so each key is
        // seen stored with both 1 and 0.
        for (int round = 0; round < 2; ++round) {
            c.box->click();
            const bool on = c.box->isChecked();
            EXPECT_EQ(!c.label->isHidden(), on);
            EXPECT_NE(ReadSettingsFile().find(std::string(c.key) + "=" + (on ? "1" : "0")),
                      std::string::npos);
        }
    }
}

TEST_F(StartupTest, SampleRateChoiceIsStoredAndReachesARunningStore) {
    ui::TForm1& f = StartForm();
    ASSERT_NE(measData, nullptr);
    const int countBefore = measData->averagingCount;
    // The store exists but no instrument is attached yet, so the index and the file change while
    // averagingCount does not.
    f.ComboBoxSampleRateChange(9); // not connected: only stored
    EXPECT_EQ(sampleRateIndex, 9);
    EXPECT_NE(ReadSettingsFile().find("SampleRate=9"), std::string::npos);
    EXPECT_EQ(measData->averagingCount, countBefore);

    AttachInstrument(100);
    f.ComboBoxSampleRateChange(2);
    // With an instrument attached, index 2 reaches the running store as an averaging count of 5.
    EXPECT_EQ(measData->averagingCount, 5);
    f.ComboBoxSampleRateChange(-1); // typed text that matches no item
    // Index -1 leaves both the stored index and the file at 2.
    EXPECT_EQ(sampleRateIndex, 2);
}

TEST_F(StartupTest, ReadoutDoneShowsTheInstrumentAndStartsTheRefresh) {
    ui::TForm1& f = StartForm();
    AttachInstrument();
    // Once the readout is done, the initialisation timer stops and the measurement timer takes
    // over.
    EXPECT_FALSE(f.TimerInit2->IsActive());
    EXPECT_TRUE(f.TimerGetMeas->IsActive());
    EXPECT_EQ(f.SerialDev->text(), QStringLiteral("D-1"));
    EXPECT_EQ(f.SerialSens->text(), QStringLiteral("S-1"));
    // The formatted nominal value without its first character, one space, the unit.
    const std::string formatted = FormatValue(1000.0);
    EXPECT_EQ(f.NomVal->text().toStdString(), formatted.substr(1) + " N");
}

// Resolution=1 makes the high-resolution box visible so that it can be clicked.
TEST_F(StartupTest, HighResolutionBoxSetsTheFlagOnly) {
    WriteSettings("[Config]\nResolution=1\n");
    ui::TForm1& f = StartForm();
    const std::string before = ReadSettingsFile();
    f.CheckBoxHiRes->click();
    EXPECT_TRUE(hiResolution);
    f.CheckBoxHiRes->click();
    EXPECT_FALSE(hiResolution);
    // Toggling only flips the hiResolution variable and writes nothing to the settings file.
    EXPECT_EQ(ReadSettingsFile(), before);
}

} // namespace
} // namespace kantrel::test
