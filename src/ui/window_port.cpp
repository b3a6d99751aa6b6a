#include "ui/window_port.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QThread>

#include "settings/language.h"
#include "settings/settings.h"
#include "ui/data_set_chart.h"
#include "ui/data_set_list.h"
#include "ui/dialogs.h"
#include "ui/form1.h"
#include "ui/message_box_queue.h"
#include "ui/qt_text.h"

namespace kantrel::ui {

namespace {
bool OnMainThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}
} // namespace

FormWindowPort::FormWindowPort(TForm1& form) : form_(&form) {}

void FormWindowPort::PostToMainThread(std::function<void()> fn) {
    if (!fn)
        return;
    QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
}

// The core's texts are English; those the language file knows are shown in the operator's
// language. Texts with names or numbers in them stay as they are.
void FormWindowPort::ShowMessage(std::string_view text, std::string_view caption) {
    const QString qText = Q(TranslateKnown(text));
    const QString qCaption = Q(caption);
    if (OnMainThread()) {
        dialogs().Message(qText, qCaption);
        return;
    }
    // Another thread waits until the operator has closed the box.
    QMetaObject::invokeMethod(
        qApp, [qText, qCaption] { dialogs().Message(qText, qCaption); }, Qt::BlockingQueuedConnection);
}

void FormWindowPort::OpenMessage(std::string_view text, std::string_view caption,
                                 std::function<void()> onClosed) {
    QMetaObject::invokeMethod(
        qApp,
        [text = Q(TranslateKnown(text)), caption = Q(caption), onClosed = std::move(onClosed)]() mutable {
            messageBoxes().Open(text, caption, std::move(onClosed));
        },
        OnMainThread() ? Qt::DirectConnection : Qt::QueuedConnection);
}

void FormWindowPort::SetStatusText(std::string_view text) {
    if (form_)
        form_->SetStatusText(Q(TranslateKnown(text)));
}

void FormWindowPort::SetErrorStatusText(std::string_view text) {
    if (form_)
        form_->SetErrorStatusText(Q(TranslateKnown(text)));
}

void FormWindowPort::PostFirmwareText(std::string text) {
    if (!form_)
        return;
    TForm1* form = form_.data();
    // With the form as context the call is dropped if the form is gone by then.
    QMetaObject::invokeMethod(
        form, [form, text = Q(text)] { TForm1::SetLabelText(form->Label1, text); }, Qt::QueuedConnection);
}

void FormWindowPort::PostDeviceErrorText(std::string text) {
    if (!form_)
        return;
    TForm1* form = form_.data();
    QMetaObject::invokeMethod(
        form, [form, text = Q(text)] { form->SetDeviceStatusText(text); }, Qt::QueuedConnection);
}

void FormWindowPort::SetTensologKeys(bool enabled) {
    if (form_)
        form_->SetTensologKeys(enabled);
}

void FormWindowPort::EnableReadoutControls() {
    if (form_)
        form_->ReadoutDoneState();
}

void FormWindowPort::SaveDataSets() {
    if (form_)
        form_->SaveAfterDataError();
}

bool FormWindowPort::InstrumentLost() {
    if (!form_ || settings.EndAfterDataError)
        return false;
    // Later, from the event loop: the link's worker that reported the failure may still
    // be waiting for this call to return, and taking the link down joins it.
    TForm1* form = form_.data();
    QMetaObject::invokeMethod(form, [form] { TForm1::Safely([form] { form->WaitForInstrument(); }); },
                              Qt::QueuedConnection);
    return true;
}

// Any of the program's windows: the main window, the Tests and Statistics windows, a box,
// a file dialog or an open menu.
bool FormWindowPort::OwnWindowActive() {
    return QApplication::activeWindow() != nullptr || QApplication::activeModalWidget() != nullptr ||
           QApplication::activePopupWidget() != nullptr;
}

bool FormWindowPort::IsSeriesChecked(int slot) {
    return form_ && form_->IsSeriesChecked(slot);
}

void FormWindowPort::ChartOldestDataSetLeft() {
    if (form_)
        form_->RecordedDataSetLeft();
}

void FormWindowPort::ChartAddPoint(int slot, double x, double y) {
    if (form_)
        form_->PlotRecordedPoint(slot, static_cast<int>(x), y);
}

void FormWindowPort::ChartZoomAll() {
    if (form_)
        form_->ButtonZoomClick();
}

} // namespace kantrel::ui
