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

bool TForm1::HasUnsavedDataSets() const {
    return dataSetsUnsaved_ && measData != nullptr && measData->GetDataSetCount() > 0;
}

void TForm1::SetDataSetsUnsaved(bool unsaved) {
    dataSetsUnsaved_ = unsaved;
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
        SetDataSetsUnsaved(false);
        return true;
    case Dialogs::UnsavedAnswer::Cancel:
        break;
    }
    return false;
}

} // namespace kantrel::ui
