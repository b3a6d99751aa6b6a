/*
 * Holds the lines of the data-set list as a Qt table model: each line is a list of cell texts that
 * the view reads through rowCount, data and headerData. Column captions are kept as given in
 * captions_ and shown from shown_, which holds their translation once the run's language is in
 * use. Edits notify the view row by row, except between BeginBatch and EndBatch, where one model
 * reset covers every change. ListedUnit reads the unit back out of the value caption.
 */
#include "ui/data_set_list.h"

#include "files/data_file_reader.h"
#include "settings/language.h"
#include "ui/qt_text.h"

namespace kantrel::ui {

const std::array<const char*, DataSetListModel::kColumns> DataSetListModel::kInitialCaptions = {
    "Number",    "[Date]",    "[Time]",       "[Diff] = ms", "[Value] = ?",
    "[Min] = ?", "[Max] = ?", "[MinAvr] = ?", "[MaxAvr] = ?"};
const std::array<int, DataSetListModel::kColumns> DataSetListModel::kInitialWidths = {35, 70, 60, 40, 70,
                                                                                      70, 70, 70, 70};

// Splits at the first " = ". For "[Value] = N" the name is "[Value]" and the rest is " = N". The
// brackets come off, "Value" is translated, and the result is "[", the translation, "]" and then "
// = N". A caption without " = " is translated whole.
QString TranslatedCaption(const QString& caption) {
    const qsizetype equals = caption.indexOf(QLatin1String(" = "));
    QString name = equals < 0 ? caption : caption.left(equals);
    const QString rest = equals < 0 ? QString() : caption.mid(equals);
    // The brackets stay out of the key: a line of the language file that starts with "["
    // would open a section.
    const bool bracketed = name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']'));
    if (bracketed)
        name = name.mid(1, name.size() - 2);
    const QString translated = Q(Translate(Std(name)));
    return (bracketed ? QLatin1Char('[') + translated + QLatin1Char(']') : translated) + rest;
}

// Both arrays start from kInitialCaptions, so the header shows the English captions until
// TranslateCaptions runs.
DataSetListModel::DataSetListModel(QObject* parent) : QAbstractTableModel(parent) {
    for (std::size_t c = 0; c < captions_.size(); ++c)
        shown_[c] = captions_[c] = QString::fromLatin1(kInitialCaptions[c]);
}

// Works from the English captions_, so a second call never translates an already translated text.
// One signal covers all nine columns.
void DataSetListModel::TranslateCaptions() {
    for (std::size_t c = 0; c < captions_.size(); ++c)
        shown_[c] = TranslatedCaption(captions_[c]);
    emit headerDataChanged(Qt::Horizontal, 0, kColumns - 1);
}

int DataSetListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : LineCount();
}

int DataSetListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant DataSetListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    return Cell(index.row(), index.column());
}

QVariant DataSetListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumns)
        return {};
    return shown_[static_cast<std::size_t>(section)];
}

void DataSetListModel::SetCaption(int column, const QString& caption) {
    if (column < 0 || column >= kColumns)
        return;
    auto& current = captions_[static_cast<std::size_t>(column)];
    if (current == caption)
        return;
    current = caption;
    // With languageIndex 0 the caption is shown as written, with no Translate lookup.
    shown_[static_cast<std::size_t>(column)] = languageIndex == 0 ? caption : TranslatedCaption(caption);
    emit headerDataChanged(Qt::Horizontal, column, column);
}

void DataSetListModel::AppendLine(QStringList cells) {
    // Inside a batch the view was already told of a reset by BeginBatch, so lines are added
    // without row signals. endResetModel in EndBatch tells the view of all of them.
    if (batch_) {
        lines_.push_back(std::move(cells));
        return;
    }
    const int at = LineCount();
    beginInsertRows({}, at, at);
    lines_.push_back(std::move(cells));
    endInsertRows();
}

void DataSetListModel::RemoveLine(int line) {
    if (line < 0 || line >= LineCount())
        return;
    if (!batch_)
        beginRemoveRows({}, line, line);
    lines_.erase(lines_.begin() + line);
    if (!batch_)
        endRemoveRows();
}

void DataSetListModel::Clear() {
    if (!batch_)
        beginResetModel();
    lines_.clear();
    if (!batch_)
        endResetModel();
}

// Blank lines have an empty column 0 and are skipped from the end. For lines "1", "2" and a blank
// one, the result is 1.
int DataSetListModel::LastDataLine() const {
    for (int line = LineCount() - 1; line >= 0; --line)
        if (!Cell(line, 0).isEmpty())
            return line;
    return -1;
}

QString DataSetListModel::Cell(int line, int column) const {
    if (line < 0 || line >= LineCount() || column < 0)
        return {};
    const QStringList& cells = lines_[static_cast<std::size_t>(line)];
    // A line shorter than the column asked for gives an empty text.
    return column < cells.size() ? cells[column] : QString();
}

void DataSetListModel::BeginBatch() {
    // A repeated BeginBatch is ignored so that begin and end reset stay paired; batches do not
    // nest.
    if (batch_)
        return;
    beginResetModel();
    batch_ = true;
}

void DataSetListModel::EndBatch() {
    if (!batch_)
        return;
    batch_ = false;
    endResetModel();
}

std::string ListedUnit(const DataSetListModel& list) {
    // Takes the text after the first " = " of the column-4 caption as CaptionAsWritten returns it:
    // "[Value] = N" gives "N".
    const std::string caption = CaptionAsWritten(Std(list.Caption(4))); // [Value]
    const std::size_t equals = caption.find(" = ");
    return equals == std::string::npos ? std::string() : caption.substr(equals + 3);
}

} // namespace kantrel::ui
