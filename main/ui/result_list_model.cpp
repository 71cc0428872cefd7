/*
 * Keeps the located rows for the result list and serves them to Qt's views: each row holds its
 * caption, its cells, its hit count and the city and network records set for it. Column 0 shows
 * the caption, column i+1 shows cell i, and the hits column shows the count; texts stay as bytes
 * and become display text only when a view asks. Each setter that changes text emits dataChanged
 * for the one index it changed, and only the caption can be edited in place.
 */
#include "main/ui/result_list_model.h"

#include <QByteArray>

#include "common/exception.h"
#include "common/ui/display_text.h"

namespace velmara {

namespace {
// Captions by column number, in Column's order; headerData reads them by section.
const char* const kColumnCaptions[static_cast<int>(ResultListModel::Column::kCount)] = {
    "IP Locations", "IP adress", "Latitude", "Logitude", "Host name", "Hits"};
}  // namespace

ResultListModel::ResultListModel(QIcon rowIcon, QObject* parent)
    : QAbstractTableModel(parent), rowIcon_(std::move(rowIcon)) {}

// A new row goes at the end, empty but for its hits; the begin/end pair tells attached views about
// it, and the returned number is what the other setters take.
int ResultListModel::AddRow(std::uint64_t hits) {
  const int row = static_cast<int>(rows_.size());
  beginInsertRows(QModelIndex(), row, row);
  rows_.push_back({.caption = {}, .cells = {}, .hits = hits, .city = {}, .network = {}});
  endInsertRows();
  return row;
}

void ResultListModel::SetCaption(int row, std::string_view text) {
  rows_.at(static_cast<std::size_t>(row)).caption.assign(text);
  const QModelIndex at = index(row, static_cast<int>(Column::kCaption));
  emit dataChanged(at, at);
}

// Cells are appended in column order, and any beyond kMaxCells are dropped silently. The new cell
// i sits in column i+1: the first cell makes the size 1 and is shown under column 1.
void ResultListModel::AddCell(int row, std::string_view text) {
  std::vector<std::string>& cells = rows_.at(static_cast<std::size_t>(row)).cells;
  if (cells.size() >= kMaxCells) return;
  cells.emplace_back(text);
  const QModelIndex at = index(row, static_cast<int>(cells.size()));
  emit dataChanged(at, at);
}

// An index outside the cells already added is ignored, while a bad row still throws from at().
void ResultListModel::SetCell(int row, int index, std::string_view text) {
  std::vector<std::string>& cells = rows_.at(static_cast<std::size_t>(row)).cells;
  if (index < 0 || index >= static_cast<int>(cells.size())) return;
  cells[static_cast<std::size_t>(index)].assign(text);
  const QModelIndex at = this->index(row, index + 1);
  emit dataChanged(at, at);
}

std::string ResultListModel::Caption(int row) const {
  return rows_.at(static_cast<std::size_t>(row)).caption;
}

int ResultListModel::CellCount(int row) const {
  return static_cast<int>(rows_.at(static_cast<std::size_t>(row)).cells.size());
}

std::uint64_t ResultListModel::Hits(int row) const {
  return rows_.at(static_cast<std::size_t>(row)).hits;
}

// Unlike the setters, a bad index raises RangeError naming the index; CellCount's at() has already
// checked the row.
std::string ResultListModel::Cell(int row, int index) const {
  if (index < 0 || index >= CellCount(row))
    throw RangeError("List index out of bounds (" + std::to_string(index) + ")");
  return rows_[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(index)];
}

void ResultListModel::SetCity(int row, std::optional<CityRecord> city) {
  rows_.at(static_cast<std::size_t>(row)).city = std::move(city);
}

void ResultListModel::SetNetwork(int row, std::optional<AsnRecord> network) {
  rows_.at(static_cast<std::size_t>(row)).network = std::move(network);
}

const std::optional<CityRecord>& ResultListModel::City(int row) const {
  return rows_.at(static_cast<std::size_t>(row)).city;
}

const std::optional<AsnRecord>& ResultListModel::Network(int row) const {
  return rows_.at(static_cast<std::size_t>(row)).network;
}

// The row's caption, cells, hits and network as a ListFileRow; its city record is not among them.
ListFileRow ResultListModel::FileRow(int row) const {
  const Row& shown = rows_.at(static_cast<std::size_t>(row));
  return {shown.caption, shown.cells, shown.hits, shown.network};
}

// Hits and network are always copied, the place names only when the row has a city record; without
// one they keep SummaryEntry's defaults.
SummaryEntry ResultListModel::SummaryEntryOf(int row) const {
  const Row& shown = rows_.at(static_cast<std::size_t>(row));
  SummaryEntry entry{.hits = shown.hits, .network = shown.network};
  if (shown.city) {
    entry.countryCode = shown.city->countryCode;
    entry.countryName = shown.city->countryName;
    entry.region = shown.city->region;
    entry.city = shown.city->city;
  }
  return entry;
}

// A flat table: no index has children.
int ResultListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ResultListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(Column::kCount);
}

// Column 0 maps to the caption and column c to cell c-1; a cell not yet added, or beyond
// kMaxCells, gives nullptr, which data turns into empty text.
const std::string* ResultListModel::Text(const QModelIndex& index) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return nullptr;
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  if (index.column() == static_cast<int>(Column::kCaption)) return &row.caption;
  const auto cell = static_cast<std::size_t>(index.column() - 1);
  return cell < row.cells.size() && cell < kMaxCells ? &row.cells[cell] : nullptr;
}

QVariant ResultListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return QVariant();
  const std::uint64_t hits = rows_[static_cast<std::size_t>(index.row())].hits;
  // The hits role answers from any column of the row, not only from the hits column.
  if (role == kHitsRole) return QVariant::fromValue<qulonglong>(hits);
  if (index.column() == static_cast<int>(Column::kHits)) {
    switch (role) {
      case Qt::DisplayRole: return QString::number(hits);
      case Qt::TextAlignmentRole: return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      case kBytesRole: return QByteArray::number(static_cast<qulonglong>(hits));
      default: return QVariant();
    }
  }
  const std::string* text = Text(index);
  const bool caption = index.column() == static_cast<int>(Column::kCaption);
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return text != nullptr ? BytesToDisplay(*text) : QString();
    case Qt::DecorationRole: return caption ? QVariant(rowIcon_) : QVariant();
    // The bytes role gives the stored text as it is, without display conversion; for the hits
    // column it gives the count's decimal digits.
    case kBytesRole:
      return text != nullptr ? QByteArray(text->data(), static_cast<qsizetype>(text->size()))
                             : QByteArray();
    default: return QVariant();
  }
}

bool ResultListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() ||
      index.column() != static_cast<int>(Column::kCaption) || index.row() >= rowCount())
    return false;
  std::string& caption = rows_[static_cast<std::size_t>(index.row())].caption;
  // An edit that leaves the shown text as it was keeps the bytes it was shown from.
  const QString edited = value.toString();
  if (edited != BytesToDisplay(caption)) caption = DisplayToBytes(edited);
  emit dataChanged(index, index);
  return true;
}

// Only caption cells are editable, as setData refuses every other column.
Qt::ItemFlags ResultListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  if (index.column() == static_cast<int>(Column::kCaption)) flags |= Qt::ItemIsEditable;
  return flags;
}

// Only horizontal display headers have text; rows have no header.
QVariant ResultListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= static_cast<int>(Column::kCount))
    return QVariant();
  return QString::fromLatin1(kColumnCaptions[section]);
}

}  // namespace velmara
