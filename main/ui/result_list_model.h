// The result list's rows: one per locate command, a caption (the place text, which the user may
// rename in place) and up to four cells filled in the order the command finds them (address,
// latitude, longitude, host name). A row whose command failed keeps fewer cells. Texts are kept
// as the bytes they were given and shown as UTF-8, or else Latin-1; the model never reorders or
// drops a row.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <string>
#include <string_view>
#include <vector>

namespace velmara {

class ResultListModel : public QAbstractTableModel {
 public:
  enum class Column { kCaption, kAddress, kLatitude, kLongitude, kHostName };
  static constexpr int kColumnCount = 5;
  static constexpr int kMaxCells = kColumnCount - 1;
  enum DataRole {
    kBytesRole = Qt::UserRole,  // a text as the bytes it was set from (QByteArray)
  };

  // rowIcon is shown beside every caption.
  explicit ResultListModel(QIcon rowIcon, QObject* parent = nullptr);

  // Appends a row with no caption and no cells; returns its index.
  int AddRow();
  void SetCaption(int row, std::string_view text);
  // The row's next cell; beyond the fourth: ignored.
  void AddCell(int row, std::string_view text);
  // The caption's bytes: the edited text once the user has renamed the row.
  std::string Caption(int row) const;
  int CellCount(int row) const;
  // Cell by zero-based index (0 = the address); a missing cell raises velmara::Exception
  // "List index out of bounds (%d)" with that index.
  std::string Cell(int row, int index) const;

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
  };
  const std::string* Text(const QModelIndex& index) const;  // null for a cell not filled in

  QIcon rowIcon_;
  std::vector<Row> rows_;
};

}  // namespace velmara
