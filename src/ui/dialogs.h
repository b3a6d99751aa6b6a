#pragma once

// Every modal box and file dialog of the window goes through here, so that tests can
// answer them without a person and without blocking.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QWidget;

namespace kantrel::ui {

// A box that shows how far a long task has come, with a Cancel button. It keeps the
// operator's input away from the window while it is open; the window still repaints.
class ProgressBox {
public:
    virtual ~ProgressBox() = default;
    virtual void SetPermille(int permille) = 0; // 0 .. 1000
    virtual bool Cancelled() const = 0;         // the operator pressed Cancel (or closed the box)
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // A box with an OK button; the caption is the title and picks the icon: "Error" and
    // "ERROR" critical, "WARNING" warning, "INFORMATION" information.
    virtual void Message(const QString& text, const QString& caption);
    // The same box without waiting for it: it blocks the operator's input to the window
    // but not the caller, and onClosed runs once the operator has closed it.
    virtual void OpenMessage(const QString& text, const QString& caption, std::function<void()> onClosed);
    // What to do with data sets that were not saved before they are thrown away.
    enum class UnsavedAnswer { Save, Discard, Cancel };
    static constexpr int kDiscardDelayMs = 700;
    virtual UnsavedAnswer AskAboutUnsaved(const QString& text);
    // A box with one button per choice: the index of the one pressed, -1 when the box was
    // closed otherwise.
    virtual int Choose(const QString& text, const QString& caption, const QStringList& choices);
    // The standard box for an error raised inside a handler.
    virtual void Error(const QString& text);
    // Whether an existing file may be replaced (Yes / No, No the default).
    virtual bool ConfirmReplace(const QString& text);
    // File dialogs; an empty result means cancelled. The save dialog asks nothing about
    // an existing file: the name may still get its extension afterwards
    // (WithSuffixOfFilter), and the question belongs to the name that is written
    // (AskSaveFileName in data_file_dialogs.h).
    virtual QString OpenFileName(const QString& title, const QString& directory, const QString& filter);
    virtual QString SaveFileName(const QString& title, const QString& directory, const QString& filter);
    // Opens a progress box with the text; it closes when the result goes.
    virtual std::unique_ptr<ProgressBox> OpenProgress(const QString& text);
};

Dialogs& dialogs();
// Installs other dialogs (tests); null restores the real ones.
void SetDialogs(Dialogs* replacement);
// The window that owns the boxes (the main window once it exists).
void SetDialogOwner(QWidget* owner);
// The owner of the next box: the program's active window when it is one of the main
// window's own (the Tests window), else the main window.
QWidget* DialogOwner();

} // namespace kantrel::ui
