// TForm1: the status line, and what the window does when the instrument fails or goes
// away: it takes the link down after the message and the save, keeps the data sets, looks
// for the instrument once a second (and at once when a USB device is plugged in), and
// measures on once it is back.

#include <QLabel>
#include <QPushButton>
#include <utility>

#include "device/connection.h"
#include "device/link_flags.h"
#include "measure/meas_data.h"
#include "settings/language.h"
#include "settings/settings.h"
#include "ui/form1.h"
#include "ui/qt_text.h"
#include "ui/tests_feature.h"

namespace kantrel::ui {

namespace {

constexpr std::string_view kNoErrorText = "No Error";
constexpr std::string_view kWaitingForInstrument = "Waiting for the Tensolog: plug it in or switch it on";
constexpr std::string_view kReadingInstrument = "Tensolog found, reading its parameters";
// What a value label shows while there is no live value (as before the first one).
const QString kNoLiveValue = QStringLiteral("-");
constexpr std::string_view kRecordingEndedWaiting =
    "Recording ended, the Tensolog was lost: plug it in or switch it on";
constexpr std::string_view kRecordingEnded = "Recording ended when the Tensolog was lost";
constexpr std::string_view kSaveLostRecording = "Save the data sets recorded before the Tensolog was lost";
constexpr std::string_view kSingleShotNotTaken = "The single shot was not taken: the Tensolog was lost.";

// The status line has the room from its place to the right edge of the window as designed:
// a longer text is cut short with "…" there and told whole in its tooltip.
constexpr int kStatusRightMargin = 6;
// The status text whole, also where the line shows it cut short.
const char* const kShownWhole = "kantrelShownWhole";

void ShowStatus(QLabel* status, const QString& text, bool error) {
    QPalette palette = status->palette();
    const QColor colour = error ? QColor(Qt::red) : status->parentWidget()->palette().color(QPalette::WindowText);
    if (palette.color(QPalette::WindowText) != colour) {
        palette.setColor(QPalette::WindowText, colour);
        status->setPalette(palette);
    }
    TForm1::SetLabelText(status, TForm1::FittedToWindow(status, text));
    status->setProperty(kShownWhole, text);
    status->repaint();
}

// The instrument's own report as shown: the status words the language file knows in the
// user's language ("No Error"), its answer as it came in the tooltip.
void ShowDeviceStatus(QLabel* status, const QString& answer) {
    const QString shown = Q(TranslateKnown(Std(answer)));
    ShowStatus(status, shown, !answer.isEmpty() && answer != Q(kNoErrorText));
    if (shown == answer)
        return;
    const QString whole = status->toolTip().isEmpty() ? shown : status->toolTip();
    status->setToolTip(whole + QLatin1Char('\n') + Q(Translate("Answer of the Tensolog:")) +
                       QLatin1Char(' ') + answer);
}

} // namespace

QString TForm1::FittedToWindow(QLabel* label, const QString& text) {
    const int room = kDesignWidth - label->x() - kStatusRightMargin;
    const QString fitted = label->fontMetrics().elidedText(text, Qt::ElideRight, room);
    label->setToolTip(fitted == text ? QString() : text);
    return fitted;
}

void TForm1::SetStatusText(const QString& text) {
    ShowStatus(ErrorString, text, false);
}

void TForm1::SetErrorStatusText(const QString& text) {
    errorStatus_ = text;
    ShowStatus(ErrorString, text, true);
}

void TForm1::SetDeviceStatusText(const QString& text) {
    deviceStatus_ = text;
    const bool noError = text == Q(kNoErrorText);
    if (!errorStatus_.isEmpty() && noError)
        return;
    ShowDeviceStatus(ErrorString, text);
}

QString TForm1::StatusText() const {
    const QVariant whole = ErrorString->property(kShownWhole);
    return whole.isValid() ? whole.toString() : ErrorString->text();
}

void TForm1::RestoreStatusText() {
    if (!errorStatus_.isEmpty())
        ShowStatus(ErrorString, errorStatus_, true);
    else
        ShowDeviceStatus(ErrorString, deviceStatus_);
}

bool TForm1::InstrumentLive() const {
    return instrumentConnected.load() && measData != nullptr && measData->IsReadoutDone() &&
           !measData->IsConnectionLost();
}

void TForm1::ShowNoLiveValues() {
    for (int slot = 0; slot < kSeriesSlots; ++slot)
        SetLabelText(SeriesValueLabel(slot), kNoLiveValue);
    LabelOverflow->hide(); // an overload is said of the live value
}

void TForm1::WaitForInstrument() {
    if (formCloseRan_ || waitingForInstrument)
        return;
    interface_offClick();
    waitingForInstrument = true;
    // The readings stop here: a test that runs cannot end properly.
    if (tests)
        tests->ReadingsStopped();
    // A recording that was running ends here; its data sets are listed.
    if (measData && measData->IsAutoRecording()) {
        EndAutoRecording();
        recordingEndedByLoss_ = true;
    }
    if (measData && std::exchange(measData->singleShotRequest, false))
        OpenMessageBox(kSingleShotNotTaken, kCaptionWarning);
    NoInstrumentState();
    SetErrorStatusText(Q(Translate(recordingEndedByLoss_ ? kRecordingEndedWaiting : kWaitingForInstrument)));
    LookForInstrument();
}

void TForm1::SaveAfterDataError() {
    const bool recording = measData && measData->IsAutoRecording();
    // The look for the instrument goes on while the save's dialog is open.
    if (settings.EndAfterDataError)
        EndAutoRecording();
    else
        WaitForInstrument();
    if (!measData || measData->GetDataSetCount() == 0)
        return; // a save of nothing would only add an error box to the message
    if (recording)
        saveDialogTitle_ = Q(Translate(kSaveLostRecording));
    saveToFileClick();
    saveDialogTitle_.clear();
}

void TForm1::ForgetRecordingEnd() {
    if (!std::exchange(recordingEndedByLoss_, false))
        return;
    if (errorStatus_ == Q(Translate(kRecordingEnded))) {
        errorStatus_.clear();
        RestoreStatusText();
    }
}

void TForm1::LookForInstrument() {
    waitingForInstrument = true;
    TimerReconnect->Start(kTimerReconnectMs);
    // The call may come from any thread: the look itself runs on this one. The watch ends
    // before the window goes (StopLookingForInstrument in FormClose).
    WatchForInstrumentArrival([this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                Safely([this] {
                    if (waitingForInstrument && !formCloseRan_)
                        TimerReconnectTimer();
                });
            },
            Qt::QueuedConnection);
    });
}

void TForm1::StopLookingForInstrument() {
    TimerReconnect->Stop();
    StopWatchingForInstrumentArrival();
}

void TForm1::TimerReconnectTimer() {
    if (formCloseRan_) {
        StopLookingForInstrument();
        return;
    }
    const ConnectResult result = ReconnectInstrument();
    if (!result.opened)
        return;
    InstrumentFound();
    // The recording keys come back with the readout.
    TimerInit2->Start(kTimerInit2Ms);
}

void TForm1::InstrumentFound() {
    StopLookingForInstrument();
    waitingForInstrument = false;
    connectionLossHandled = false;
    // What the status line said belongs to the instrument that went (or was never there);
    // the one found says its own status with its parameters.
    errorStatus_.clear();
    deviceStatus_.clear();
    // The instrument's "No Error" must not hide that the recording ended.
    if (recordingEndedByLoss_)
        SetErrorStatusText(Q(Translate(kRecordingEnded)));
    else
        SetStatusText(Q(Translate(kReadingInstrument)));
}

} // namespace kantrel::ui
