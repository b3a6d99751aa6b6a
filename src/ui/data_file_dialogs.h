#pragma once

// What LOAD and SAVE ask the file dialog: where it starts, which name it proposes and which
// kinds of file it offers, and the kind of file a chosen name stands for.

#include <QDateTime>
#include <QString>

namespace kantrel::ui {

enum class DataFileKind { Tab, Csv, Workbook };

// "Data files (*.txt *.tsv)" first: the TAB file stays the default, and the only one LOAD reads.
QString SaveDataFileFilter();
QString LoadDataFileFilter();
// The filters of a tests file (Tests Save) and of the report, in the user's language.
QString TestsFileFilter();
QString ReportFileFilter();

// The folder of the last file loaded or saved, while it is still there; else the user's
// documents folder, else the home folder. Nothing is created.
QString DataFileStartFolder();
// "kantrel731-2026-12-13_14-05.txt"
QString ProposedDataFileName(const QDateTime& now);
// Where SAVE's dialog starts: the start folder with the proposed name, which never names
// a file that is there ("kantrel731-2026-12-13_14-05_2.txt" after a save in that minute).
QString ProposedDataFilePath(const QDateTime& now);
// The same for Tests Save: "kantrel731-tests-2026-12-13_14-05.txt" in the start folder.
QString ProposedTestsFilePath(const QDateTime& now);
// The save dialog, then, for a file that is there, the question whether to replace it
// (an empty result: cancelled or not replaced). A name without an extension gets
// defaultSuffix (when given) before it is asked about.
QString AskSaveFileName(const QString& title, const QString& proposedPath, const QString& filter,
                        const QString& defaultSuffix = QString());
// Keeps the folder of a chosen file for the next dialog (in the settings file).
void RememberDataFileFolder(const QString& chosenPath);

// By the name's extension: ".csv" and ".xlsx" (any case); everything else is a TAB file.
DataFileKind KindOfDataFileName(const QString& path);

// A name typed without an extension under a filter of one kind of file ("CSV (*.csv)") gets
// that extension; under the data-file filter or "All Files (*)" it stays as typed.
QString WithSuffixOfFilter(const QString& path, const QString& selectedFilter);

} // namespace kantrel::ui
