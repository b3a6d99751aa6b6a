#pragma once

// TForm1, the main window: every control at its fixed place, the control states, the
// start-up sequence, the live refresh, the list, the chart and the recording controls.
// The member functions are spread over form_*.cpp by job.

#include <QList>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ports.h"

namespace kantrel {
struct RecoveryOffer;
struct RecorderOptions;
}

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTreeView;

namespace kantrel::ui {

class DataSetChart;
class DataSetListModel;
class StatisticsFeature;
class TestsFeature;

// The five series slots of the chart, each with its check box and value label.
enum SeriesSlot { kSlotValue = 0, kSlotMin = 1, kSlotMax = 2, kSlotMinAvr = 3, kSlotMaxAvr = 4 };
inline constexpr int kSeriesSlots = 5;

// The window's client size as it is drawn, and its smallest size.
inline constexpr int kDesignWidth = 800;
inline constexpr int kDesignHeight = 562;

class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // --- Controls (named as the operator's window names them) ---
    QLabel* Image1 = nullptr;
    QLabel* Image3 = nullptr;
    QLabel* Label10 = nullptr;
    QLabel* ErrorString = nullptr;
    QComboBox* Language = nullptr;
    QComboBox* ComboBoxSampleRate = nullptr;
    QCheckBox* CheckBoxHiRes = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label1 = nullptr;
    QCheckBox* CheckBoxToKeyBuf = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* SerialDev = nullptr;
    QLabel* Label11 = nullptr;
    QLabel* SerialSens = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* NomVal = nullptr;
    QLabel* Label12 = nullptr;
    QLabel* State = nullptr;
    QTreeView* ListView1 = nullptr;
    QPushButton* clrPeak = nullptr;
    QPushButton* Zero = nullptr;
    QPushButton* ClrLast = nullptr;
    QPushButton* ClrAll = nullptr;
    QPushButton* ButtonSingleShot = nullptr;
    QCheckBox* CheckBoxAutoClrPeak = nullptr;
    QPushButton* Start = nullptr;
    QPushButton* Stop = nullptr;
    QPushButton* loadFromFile = nullptr;
    QPushButton* saveToFile = nullptr;
    QPushButton* ButtonExcel = nullptr;
    QPushButton* ButtonZoom = nullptr;
    QCheckBox* CheckBPeak1msUp = nullptr;
    QLabel* pkMax = nullptr;
    QCheckBox* CheckBPeakfilteredUp = nullptr;
    QLabel* pkMaxAvr = nullptr;
    QCheckBox* CheckBoxMean = nullptr;
    QLabel* meas300 = nullptr;
    QCheckBox* CheckBPeakfilteredDn = nullptr;
    QLabel* pkMinAvr = nullptr;
    QCheckBox* CheckBPeak1msLo = nullptr;
    QLabel* pkMin = nullptr;
    QLabel* Label13 = nullptr;
    QLabel* Label14 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* TrumakCompany = nullptr;
    QLabel* LabelOverflow = nullptr;
    DataSetChart* Chart1 = nullptr;
    QGroupBox* RadioGroupGraficMode = nullptr;
    std::array<QRadioButton*, 3> graficModeItems{};

    DataSetListModel* listModel = nullptr;

    // Statistics, limits and the report, reached through the context menus and F9.
    std::unique_ptr<StatisticsFeature> statistics;
    // Tests with a trigger and break detection, through the context menus and F8.
    std::unique_ptr<TestsFeature> tests;

    // --- Timers (through the timer port, so that tests can tick them by hand) ---
    std::unique_ptr<MainThreadTimer> TimerInit2;      // 10 ms
    std::unique_ptr<MainThreadTimer> TimerGetMeas;    // 100 ms
    std::unique_ptr<MainThreadTimer> TimerZeroSingle; // TimerClrPeakMs
    // Looks for the instrument while there is none (form_connection.cpp).
    std::unique_ptr<MainThreadTimer> TimerReconnect;
    static constexpr int kTimerReconnectMs = 1000;
    static constexpr int kTimerInit2Ms = 10;
    static constexpr int kTimerGetMeasMs = 100;
    int timerZeroSingleMs = 250;

    // --- State of the window ---
    bool startupDone = false;
    bool dataLoadedFromFile = false;
    // The averaging the loaded file names in its header ("(10ms)").
    std::string loadedAveraging;
    double firstDataSetTime = 0.0;
    // The link is down and the window looks for the instrument (TimerReconnect).
    bool waitingForInstrument = false;

    // The series check box and value label of a chart slot.
    QCheckBox* SeriesCheckBox(int slot) const;
    QLabel* SeriesValueLabel(int slot) const;
    bool IsSeriesChecked(int slot) const;

    // Sets a label's text and lets the label follow its size, as labels here do.
    static void SetLabelText(QLabel* label, const QString& text);
    // `text` cut short with "…" where the label reaches the right edge of the window as
    // designed; a text cut short is told whole in the label's tooltip.
    static QString FittedToWindow(QLabel* label, const QString& text);
    // The status line; repainted at once, so that it shows during long operations too.
    void SetStatusText(const QString& text);
    // An error in the status line, in red: it stays until the instrument is connected
    // anew, and what the instrument says about itself does not replace it.
    void SetErrorStatusText(const QString& text);
    // The instrument's own error report ("#Y00"); "No Error" does not replace an error.
    void SetDeviceStatusText(const QString& text);
    // Back to what the status line says when no operation is under way: the error, else
    // the instrument's report.
    void RestoreStatusText();
    // What the status line says in full: a text too long for its room is shown cut short
    // with "…" and kept whole in its tooltip.
    QString StatusText() const;
    // Whether data sets in the table have not been saved, or measured ones left the full
    // table unsaved (DataSetsLeftUnsaved).
    bool HasUnsavedDataSets() const;
    // Measured data sets of this run that left the full table without a save: no file
    // holds them, the flight recording keeps them, and SaveDataSetsLeftTable (or the next
    // start) saves all of them.
    std::int64_t DataSetsLeftUnsaved() const { return leftTableUnsaved_; }
    // Before data sets are thrown away: asks Save / Discard / Cancel when some are
    // unsaved. True when the caller may go on (saved, discarded, or nothing to ask).
    // Data sets taken while the question or the file dialog is open are asked about
    // anew. askedUpTo: the serials up to it were asked about before (a LOAD that asked
    // before its file dialog asks about the data sets taken meanwhile).
    static constexpr std::int64_t kNothingAsked = INT64_MIN;
    bool MayDiscardDataSets(std::int64_t askedUpTo = kNothingAsked);
    // The caller of MayDiscardDataSets throws the data sets away now: those the operator
    // answered Discard for are told to the flight recorder, which never offers them again.
    void LetGoOfDiscardedDataSets();
    // Tells the recordings that the table's data sets of these serials are saved or were
    // discarded, so that the next start does not offer them.
    enum class Handled { Saved, Discarded };
    void TellRecordings(const std::vector<SerialRange>& serials, Handled how);
    // The serial of the oldest measured data set the table holds (the largest serial when none).
    std::int64_t OldestMeasuredSerial() const;
    // The serial of the newest data set the table holds (kNothingAsked when none).
    std::int64_t NewestDataSetSerial() const;
    // Ends a running automatic recording at once and lists its data sets, so that a
    // question about them covers all of them and no data set joins them meanwhile.
    void EndAutoRecording();
    // Marks the caption ([*]) while data sets are unsaved.
    void ShowUnsavedMark();
    // Around the processing of a refresh tick: counts the unsaved data sets that new ones
    // push out of the full table.
    std::vector<std::int64_t> UnsavedSerialsOfAFullTable() const;
    void CountDataSetsThatLeft(const std::vector<std::int64_t>& unsavedBefore);
    // The status line's word about DataSetsLeftUnsaved.
    void SayDataSetsLeftUnsaved();
    // Closing with DataSetsLeftUnsaved: says where they are and offers to save all of them
    // now (SaveDataSetsLeftTable); true when the operator closes anyway or they are saved.
    bool MayCloseWithDataSetsLeftUnsaved();
    // Writes the DataSetsLeftUnsaved from the flight recording to a file the operator
    // chooses, as the recovery box's Save... does, after which they count as saved.
    void SaveDataSetsLeftTable();
    // The instrument is connected, its readout done and its connection not lost.
    bool InstrumentLive() const;
    // The value labels say that there is no live value.
    void ShowNoLiveValues();

    // Runs a handler; an error raised inside is shown in the error box and the program
    // goes on.
    template <typename F> static void Safely(F&& handler);
    static void ShowHandlerError(const char* what);
    // A modal box with an OK button (through the dialogs of dialogs.h).
    static void ShowMessageBox(std::string_view text, std::string_view caption);
    // The same box for the refresh tick, which does not wait for it (message_box_queue.h).
    static void OpenMessageBox(std::string_view text, std::string_view caption);

public slots:
    // Start-up and connection (form_startup.cpp).
    void FormShow();
    void FormClose();
    void Init_USB_DeviceClick();
    void interface_offClick();
    void TimerInit2Timer();
    void CheckBoxHiResClick();
    void ComboBoxSampleRateChange(int index);
    void clrPeakClick();
    void ZeroClick();

    // Losing and finding the instrument (form_connection.cpp).
    // Takes the link down after its failure and its save, and looks for the instrument
    // once a second, keeping the data sets; the end of the program when asked for.
    void WaitForInstrument();
    // Looks for the instrument once a second and, where the system tells of USB devices
    // plugged in, at once when one is; until InstrumentFound or the close.
    void LookForInstrument();
    void StopLookingForInstrument();
    void TimerReconnectTimer();
    // The link to the instrument is open again: no more looking for it, and the errors
    // of the last connection leave the status line (a recording that the loss ended is
    // still said, until the next START AUTO).
    void InstrumentFound();
    // After a data error's message: a running recording ends, the look for the
    // instrument starts (unless the program is to end) and the data sets held are offered
    // for saving while it goes on.
    void SaveAfterDataError();

    // Control states (form_states.cpp).
    void SetTensologKeys(bool enabled);
    void SetGraficMode(bool enabled);
    void StartupState();
    void InstrumentNotFoundState();
    void ReadoutDoneState();
    void RecordingEndedState();
    void FileLoadedState();
    // Without an instrument: the recording keys off, nothing that clears the table on.
    void NoInstrumentState();

    // Live refresh and list (form_refresh.cpp).
    void TimerGetMeasTimer();
    // The live mean and peaks in their labels, or that there is none.
    void ShowLiveValues();
    void BuildHeader();
    void AddDataLine(int line, int row);
    void AddBlankLine();
    // A line and the chart points for every data set stored since the last listing.
    void ListNewDataSets();
    void RebuildList();
    // The list and the chart afresh from the table, oldest data set first.
    void RelistDataSets(bool blankLineBelow);

    // Chart (form_chart.cpp).
    void InitSeriesType();
    void setXAxis();
    void ButtonZoomClick();
    void RadioGroupGraficModeClick(int index);
    void CheckBPeak1msUpClick();
    void CheckBPeakfilteredUpClick();
    void CheckBoxMeanClick();
    void CheckBPeakfilteredDnClick();
    void CheckBPeak1msLoClick();

    // Recording controls (form_recording.cpp).
    void ButtonSingleShotClick();
    void StartClick();
    void StopClick();
    void ClrAllClick();
    void ClearAllDataSets();
    void ClrLastClick();
    void TimerZeroSingleTimer();
    void CheckBoxAutoClrPeakClick();
    void CheckBoxToKeyBufClick();

    // Files, clipboard and language (form_files.cpp). The save is virtual: it is also
    // the save after a lost connection, which tests observe.
    virtual void saveToFileClick();
    void loadFromFileClick();
    void ButtonExcelClick();
    void LanguageChange(int index);
    void ReadLanguageChoice();
    bool FillLanguageList();
    void TranslateComponents();

signals:
    // The end of each display refresh (TimerGetMeasTimer).
    void DisplayRefreshed();

public:
    // Version of the program, "a.b.c.d".
    static QString GetVersionText();
    // The data-set counter text "n / size" of the current store.
    void WriteDataSetCounter();
    // Brings the last line of the list into view.
    void ScrollListToEnd();
    // Plots one listed data set (line number, table row) in the chart.
    void PlotDataSet(int line, int row);
    // The chart during an automatic recording: the point of a table row, over its
    // position or, in the time modes, its time since the recording's first data set; and
    // the removal of the point that a wrapped table gives up (its index in position
    // order, which in the time modes is the oldest point).
    void PlotRecordedPoint(int slot, int row, double y);
    void RecordedDataSetLeft();

    // The data sets that ended runs left unsaved (form_recovery.cpp): one box offers to
    // show them in the table or to save all of them; "Later" offers them again at the
    // next start.
    void OfferRecovery(const RecoveryOffer& offer);
    void OpenRecovered(const RecoveryOffer& offer);
    void SaveRecovered(const RecoveryOffer& offer);
    // SAVE wrote the table: the data sets the file holds (their serials, taken when its
    // lines were made), measured or recovered, count as saved; those taken meanwhile not.
    void TableSaved(const std::vector<SerialRange>& written);
    // The flight recorder's offer goes to this window, once its start-up is over.
    void ReceiveRecoveryOffers(RecorderOptions& options);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The controls sit on a canvas of at least the drawn size inside a scroll area that
    // fills the window: on a small screen (or at a large scale factor) the window may be
    // made smaller than drawn and its content scrolls instead of being cut.
    void PutControlsOnCanvas();
    // The room of the controls: the canvas's size, at least the drawn one.
    QSize ControlRoom() const;
    QWidget* canvas_ = nullptr;
    void CreateControls();
    void CreateInfoLabels();
    void CreateButtons();
    void CreateSeriesControls();
    void CreateChartAndModeGroup();
    void FitListColumnsToCaptions();
    void SetTabOrder();
    void ConnectHandlers();
    void CreateTimers();
    void ApplyWindowSettings();
    void StoreSeriesCheckBox(int slot, const char* key, bool& setting);
    void ApplyAnchors();

public:
    // Places Chart1 anew; it keeps following the window edges from there.
    void SetChartGeometry(const QRect& geometry);

private:
    void ForgetRecordingEnd();
    bool wrapReported_ = false;    // the recording's wrap of the table has been said
    std::int64_t leftTableUnsaved_ = 0; // see DataSetsLeftUnsaved
    bool recordingEndedByLoss_ = false; // the status says so until the next START AUTO
    QString saveDialogTitle_;      // of the next SAVE's dialog; empty: the system's
    QString errorStatus_;  // the error the status line keeps showing
    QString deviceStatus_; // the instrument's own report
    struct RecoveredTable;
    std::shared_ptr<const RecoveredTable> recovered_; // behind the table's recovered rows
    // The newest serial the operator answered Discard for (kNothingAsked: none).
    std::int64_t discardAnsweredUpTo_ = kNothingAsked;
    bool formShowRan_ = false;
    bool formCloseRan_ = false;
    // Geometry of the anchored controls at the design client size 800 x 562.
    QRect chartDesign_;
    QRect modeGroupDesign_;
    QRect listDesign_;
    // The controls below the list move down as far as the list grows.
    struct DesignPlace {
        QPointer<QWidget> widget;
        QPoint design;
    };
    std::vector<DesignPlace> belowList_;
    int bannerWidth_ = 0; // of the banner images; 0: as drawn
    void RememberDesignPlaces();
    void WidenBanners();
    // The window's controls in the order of their creation: children() changes its order
    // when a control is lowered beneath the others.
    QList<QPointer<QObject>> components_;
};

template <typename F> void TForm1::Safely(F&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        ShowHandlerError(e.what());
    } catch (...) {
        ShowHandlerError("");
    }
}

} // namespace kantrel::ui
