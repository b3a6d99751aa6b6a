/*
 * Builds what the load and save dialogs are given: translated file-type filters, a start folder
 * that falls back from the last data folder to the documents folder and then to the home folder,
 * and proposed names stamped to the minute and numbered past files that already exist.
 * AskSaveFileName runs the save dialog through dialogs(), completes a missing extension and asks
 * before replacing an existing file. RememberDataFileFolder stores the chosen folder for
 * DataFileStartFolder to offer next time. KindOfDataFileName and WithSuffixOfFilter map a chosen
 * name and filter to the format that gets written.
 */
#include "ui/data_file_dialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include "settings/language.h"
#include "ui/dialogs.h"
#include "settings/settings.h"
#include "ui/qt_text.h"

namespace kantrel::ui {

namespace {

QString TranslatedFilter(std::string_view name, const char* patterns) {
    // Only the name is translated; the patterns stay as given, giving for example "Data files
    // (*.txt *.tsv)".
    return Q(Translate(name)) + QStringLiteral(" (") + QLatin1String(patterns) + QLatin1Char(')');
}

QString DataFilesFilter() {
    return TranslatedFilter("Data files", "*.txt *.tsv");
}

QString AllFilesFilter() {
    return TranslatedFilter("All Files", "*");
}

} // namespace

QString SaveDataFileFilter() {
    // ";;" is Qt's separator between filters; the first one listed is the dialog's default.
    return QStringList{DataFilesFilter(), QStringLiteral("CSV (*.csv)"), TranslatedFilter("Excel workbook", "*.xlsx"),
                       AllFilesFilter()}
        .join(QStringLiteral(";;"));
}

QString TestsFileFilter() {
    return TranslatedFilter("Text files", "*.txt");
}

QString ReportFileFilter() {
    return TranslatedFilter("PDF documents", "*.pdf");
}

QString LoadDataFileFilter() {
    return DataFilesFilter() + QStringLiteral(";;") + AllFilesFilter();
}

QString DataFileStartFolder() {
    const QString last = Q(settings.LastDataFolder);
    // A stored folder that has since been deleted or is no longer a directory is skipped.
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

QString ProposedDataFileName(const QDateTime& now) {
    // The name changes only once a minute, so two saves in the same minute propose the same name;
    // FreePathInStartFolder numbers the second one.
    return QStringLiteral("kantrel731-") + now.toString(QStringLiteral("yyyy-MM-dd_HH-mm")) +
           QStringLiteral(".txt");
}

namespace {

// The name in the start folder, numbered on past the names that are taken.
QString FreePathInStartFolder(const QString& name) {
    const QDir folder(DataFileStartFolder());
    QString path = folder.filePath(name);
    const QFileInfo plain(name);
    // Example: if "a.txt" is taken, the loop tries "a_2.txt" and then "a_3.txt" until it finds a
    // name that does not exist.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = folder.filePath(QStringLiteral("%1_%2.%3").arg(plain.completeBaseName()).arg(n).arg(plain.suffix()));
    return path;
}

} // namespace

QString ProposedDataFilePath(const QDateTime& now) {
    return FreePathInStartFolder(ProposedDataFileName(now));
}

QString ProposedTestsFilePath(const QDateTime& now) {
    return FreePathInStartFolder(QStringLiteral("kantrel731-tests-") +
                                 now.toString(QStringLiteral("yyyy-MM-dd_HH-mm")) + QStringLiteral(".txt"));
}

QString AskSaveFileName(const QString& title, const QString& proposedPath, const QString& filter,
                        const QString& defaultSuffix) {
    QString path = dialogs().SaveFileName(title, proposedPath, filter);
    if (path.isEmpty())
        return path;
    // The extension is added before the existence check, so the replace question concerns the file
    // that will actually be written.
    if (!defaultSuffix.isEmpty() && QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + defaultSuffix;
    // Declining to replace returns an empty string, just as cancelling does.
    if (QFileInfo::exists(path) &&
        !dialogs().ConfirmReplace(Q(Translate("%1 already exists. Replace it?")).arg(QDir::toNativeSeparators(path))))
        return QString();
    return path;
}

void RememberDataFileFolder(const QString& chosenPath) {
    const std::string folder = Std(QFileInfo(chosenPath).absolutePath());
    // Skipping an unchanged folder avoids writing the settings file again.
    if (folder == settings.LastDataFolder)
        return;
    settings.LastDataFolder = folder;
    // A folder that cannot be stored is only not offered at the next start: nothing to say.
    (void)StoreSetting("LastDataFolder", folder);
}

DataFileKind KindOfDataFileName(const QString& path) {
    // Lowercased, so "RUN.CSV" is also treated as Csv.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("csv"))
        return DataFileKind::Csv;
    if (suffix == QLatin1String("xlsx"))
        return DataFileKind::Workbook;
    return DataFileKind::Tab;
}

QString WithSuffixOfFilter(const QString& path, const QString& selectedFilter) {
    if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty())
        return path;
    // Matches only a filter that ends in a single pattern such as "(*.xlsx)"; "(*.txt *.tsv)" and
    // "(*)" do not match.
    static const QRegularExpression onePattern(QStringLiteral("\\(\\*\\.(\\w+)\\)$"));
    const QRegularExpressionMatch match = onePattern.match(selectedFilter);
    // A single "*.txt" filter, such as the tests filter, also leaves the name as typed.
    if (!match.hasMatch() || match.captured(1) == QLatin1String("txt"))
        return path;
    // Example: "run" under "CSV (*.csv)" becomes "run.csv".
    return path + QLatin1Char('.') + match.captured(1);
}

} // namespace kantrel::ui
