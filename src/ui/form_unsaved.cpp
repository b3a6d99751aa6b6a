// TForm1: which data sets are not saved yet, the mark in the caption, and the question
// before such data sets are thrown away (CLR ALL, START AUTO, LOAD, closing the window).

#include "measure/meas_data.h"
#include "settings/language.h"
#include "ui/dialogs.h"
#include "ui/form1.h"
#include "ui/qt_text.h"

namespace kantrel::ui {

namespace {
constexpr std::string_view kUnsavedQuestion = "The data sets in the table have not been saved. Save them first?";
} // namespace

// The same bookkeeping as the flight recorder's offer: a measured data set in the table
// that no SAVE has written yet. Loaded data sets never count.
bool TForm1::HasUnsavedDataSets() const {
    return measData != nullptr && measData->HoldsUnsavedDataSets();
}

void TForm1::ShowUnsavedMark() {
    setWindowModified(HasUnsavedDataSets());
}

bool TForm1::MayDiscardDataSets() {
    if (!HasUnsavedDataSets())
        return true;
    switch (dialogs().AskAboutUnsaved(Q(Translate(kUnsavedQuestion)))) {
    case Dialogs::UnsavedAnswer::Save:
        saveToFileClick();
        // A save that was cancelled or failed keeps the data sets.
        return !HasUnsavedDataSets();
    case Dialogs::UnsavedAnswer::Discard:
        return true;
    case Dialogs::UnsavedAnswer::Cancel:
        break;
    }
    return false;
}

} // namespace kantrel::ui
