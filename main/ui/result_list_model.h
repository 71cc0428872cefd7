// The result list's rows: one per locate command, a caption (the place text, which the user may
// rename in place), up to four cells filled in the order the command finds them (address,
// latitude, longitude, host name) and how many times the address came in its list (1 for the
// "Find IP" dialog's). A row whose command failed keeps fewer cells. Texts are kept as the bytes
// they were given and shown as UTF-8, or else Latin-1; the model never reorders or drops a row.
// Each row also keeps what its locate found besides its cells, which no column shows: the city
// database's record and the network (AS number), for the summary and the saved files.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geoip/asn_database.h"
#include "geoip/city_database.h"
#include "main/core/list_file.h"
#include "main/core/list_summary.h"

namespace velmara {

class ResultListModel : public QAbstractTableModel {
 public:
  // The columns in the order shown; kCount is how many there are.
  enum class Column { kCaption, kAddress, kLatitude, kLongitude, kHostName, kHits, kCount };
  // The cells the locate command fills in after the caption: address to host name.
  static constexpr int kMaxCells = static_cast<int>(Column::kHostName);
  enum DataRole {
    kBytesRole = Qt::UserRole,  // a text as the bytes it was set from (QByteArray)
    kHitsRole,                  // the row's hits, in any of its columns (qulonglong)
  };

  // rowIcon is shown beside every caption.
  explicit ResultListModel(QIcon rowIcon, QObject* parent = nullptr);

  // Appends a row with no caption and no cells, for an address that came `hits` times; returns
  // its index.
  int AddRow(std::uint64_t hits = 1);
  void SetCaption(int row, std::string_view text);
  // The row's next cell; beyond the fourth: ignored.
  void AddCell(int row, std::string_view text);
  // A cell the row has already (a list's host name that came after its row): its new text.
  void SetCell(int row, int index, std::string_view text);
  // The caption's bytes: the edited text once the user has renamed the row.
  std::string Caption(int row) const;
  int CellCount(int row) const;
  std::uint64_t Hits(int row) const;
  // Cell by zero-based index (0 = the address); a missing cell raises velmara::Exception
  // "List index out of bounds (%d)" with that index.
  std::string Cell(int row, int index) const;

  // The row's city record (nothing: none found, or a row of a failed command) and network.
  void SetCity(int row, std::optional<CityRecord> city);
  void SetNetwork(int row, std::optional<AsnRecord> network);
  const std::optional<CityRecord>& City(int row) const;
  const std::optional<AsnRecord>& Network(int row) const;
  // The row as a saved file holds it, and as the summary counts it.
  ListFileRow FileRow(int row) const;
  SummaryEntry SummaryEntryOf(int row) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  struct Row {
    std::string caption;
    std::vector<std::string> cells;
    std::uint64_t hits = 1;
    std::optional<CityRecord> city;
    std::optional<AsnRecord> network;
  };
  const std::string* Text(const QModelIndex& index) const;  // null for a cell not filled in

  QIcon rowIcon_;
  std::vector<Row> rows_;
};

}  // namespace velmara
