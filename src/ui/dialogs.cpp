#include "ui/dialogs.h"

#include "settings/language.h"
#include "ui/data_file_dialogs.h"
#include "ui/qt_text.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

namespace kantrel::ui {
namespace {

QPointer<QWidget>& MainOwner() {
    static QPointer<QWidget> owner;
    return owner;
}

QWidget* Owner() {
    return DialogOwner();
}

// The caption names the kind of box; the operator reads it in the run's language.
QString ShownCaption(const QString& caption) {
    return Q(Translate(Std(caption)));
}

QMessageBox::Icon IconForCaption(const QString& caption) {
    if (caption == QLatin1String("Error") || caption == QLatin1String("ERROR"))
        return QMessageBox::Critical;
    if (caption == QLatin1String("WARNING"))
        return QMessageBox::Warning;
    if (caption == QLatin1String("INFORMATION"))
        return QMessageBox::Information;
    return QMessageBox::NoIcon;
}

Dialogs*& Installed() {
    static Dialogs* installed = nullptr;
    return installed;
}

} // namespace

void Dialogs::Message(const QString& text, const QString& caption) {
    QMessageBox box(IconForCaption(caption), ShownCaption(caption), text, QMessageBox::Ok, Owner());
    box.exec();
}

void Dialogs::OpenMessage(const QString& text, const QString& caption, std::function<void()> onClosed) {
    auto* box = new QMessageBox(IconForCaption(caption), ShownCaption(caption), text, QMessageBox::Ok, Owner());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    QObject::connect(box, &QDialog::finished, box, [onClosed = std::move(onClosed)] {
        if (onClosed)
            onClosed();
    });
    box->show();
}

Dialogs::UnsavedAnswer Dialogs::AskAboutUnsaved(const QString& text) {
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text,
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, Owner());
    // Enter, Escape and a click that was meant for the window below (the box opens where
    // STOP AUTO is) keep the data sets: Cancel is the default, and Discard takes clicks
    // only once the box has been seen.
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    QAbstractButton* discard = box.button(QMessageBox::Discard);
    discard->setEnabled(false);
    QTimer::singleShot(kDiscardDelayMs, discard, [discard] { discard->setEnabled(true); });
    switch (box.exec()) {
    case QMessageBox::Save:
        return UnsavedAnswer::Save;
    case QMessageBox::Discard:
        return UnsavedAnswer::Discard;
    default:
        return UnsavedAnswer::Cancel;
    }
}

int Dialogs::Choose(const QString& text, const QString& caption, const QStringList& choices) {
    QMessageBox box(IconForCaption(caption), ShownCaption(caption), text, QMessageBox::NoButton, Owner());
    QList<QAbstractButton*> buttons;
    for (const QString& choice : choices)
        buttons.append(box.addButton(choice, QMessageBox::AcceptRole));
    box.exec();
    return static_cast<int>(buttons.indexOf(box.clickedButton()));
}

void Dialogs::Error(const QString& text) {
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                    Owner());
    box.exec();
}

QString Dialogs::OpenFileName(const QString& title, const QString& directory, const QString& filter) {
    return QFileDialog::getOpenFileName(Owner(), title, directory, filter);
}

bool Dialogs::ConfirmReplace(const QString& text) {
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text,
                    QMessageBox::Yes | QMessageBox::No, Owner());
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QString Dialogs::SaveFileName(const QString& title, const QString& directory, const QString& filter) {
    // Qt's own question would be about the name before its extension is added: the one
    // question comes from AskSaveFileName, about the file that is written.
    QString selectedFilter;
    const QString path = QFileDialog::getSaveFileName(Owner(), title, directory, filter, &selectedFilter,
                                                      QFileDialog::DontConfirmOverwrite);
    return WithSuffixOfFilter(path, selectedFilter);
}

namespace {
class ProgressDialogBox : public ProgressBox {
public:
    explicit ProgressDialogBox(const QString& text)
        : dialog_(text, QCoreApplication::translate("Dialogs", "Cancel"), 0, 1000, Owner()) {
        dialog_.setWindowTitle(QCoreApplication::applicationName());
        dialog_.setWindowModality(Qt::WindowModal);
        dialog_.setAutoClose(false);
        dialog_.setAutoReset(false);
        dialog_.setMinimumDuration(0);
        dialog_.setValue(0);
        dialog_.show();
    }
    void SetPermille(int permille) override { dialog_.setValue(std::clamp(permille, 0, 1000)); }
    bool Cancelled() const override { return dialog_.wasCanceled(); }

private:
    QProgressDialog dialog_;
};
} // namespace

std::unique_ptr<ProgressBox> Dialogs::OpenProgress(const QString& text) {
    return std::make_unique<ProgressDialogBox>(text);
}

Dialogs& dialogs() {
    static Dialogs real;
    return Installed() ? *Installed() : real;
}

void SetDialogs(Dialogs* replacement) {
    Installed() = replacement;
}

void SetDialogOwner(QWidget* owner) {
    MainOwner() = owner;
}

QWidget* DialogOwner() {
    // A box asked from the Tests or Statistics window opens over it: owned by the main
    // window, it would bring that window in front. Boxes are never owners: one that
    // closes would take the other with it.
    QWidget* active = QApplication::activeWindow();
    if (active && active != MainOwner() && qobject_cast<QDialog*>(active) == nullptr &&
        (!MainOwner() || active->parentWidget() == MainOwner()))
        return active;
    return MainOwner();
}

} // namespace kantrel::ui
