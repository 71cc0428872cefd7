// The summary of the result list: its rows grouped by country, city or network (AS number), each
// group with how many addresses it holds and how often they came (hits), ranked most hits first
// as ListSummary ranks them. Each count is drawn as a bar in proportion to the list's total; a
// click on a column's header sorts by it. A click on a group hands its rows to the window, which
// fits the map to their places and selects them. The view counts anew, a moment after the rows
// change, while it is shown.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "main/core/list_summary.h"

class QSortFilterProxyModel;
class QTabBar;
class QTimer;
class QTreeView;

namespace velmara {

class ResultListModel;

// The groups of one grouping: name, addresses and hits. The counts are numbers (qulonglong); the
// bars are the delegate's.
class SummaryModel : public QAbstractTableModel {
 public:
  enum class Column { kName, kAddresses, kHits, kCount };
  // What the view sorts by: the name in lower case, or the count.
  static constexpr int kSortRole = Qt::UserRole;

  using QAbstractTableModel::QAbstractTableModel;

  void SetGroups(SummaryGrouping by, std::vector<SummaryGroup> groups);
  const SummaryGroup& Group(int row) const { return groups_.at(static_cast<std::size_t>(row)); }
  // The list's total of a count column: all addresses, all hits.
  std::uint64_t Total(int column) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  QString NameOf(const SummaryGroup& group) const;

  SummaryGrouping by_ = SummaryGrouping::kCountry;
  std::vector<SummaryGroup> groups_;
  std::uint64_t addresses_ = 0;
  std::uint64_t hits_ = 0;
};

class SummaryView : public QWidget {
 public:
  // The groupings offered, in the order of their tabs.
  static constexpr SummaryGrouping kGroupings[] = {SummaryGrouping::kCountry,
                                                   SummaryGrouping::kCity, SummaryGrouping::kAsn};
  // How long after a change of the rows the view counts anew.
  static constexpr int kRecountMs = 250;

  // onChosen gets the rows of the group the user clicked, in the list's order.
  SummaryView(const ResultListModel& rows, std::function<void(const std::vector<int>&)> onChosen,
              QWidget* parent);

  // Counts the rows now.
  void Recount();
  SummaryGrouping grouping() const;
  void SetGrouping(SummaryGrouping by);
  QTreeView& table() { return *table_; }
  SummaryModel& groups() { return *model_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Choose(const QModelIndex& index);

  const ResultListModel& rows_;
  std::function<void(const std::vector<int>&)> onChosen_;
  QTabBar* tabs_;
  QTreeView* table_;
  SummaryModel* model_;
  QSortFilterProxyModel* sorted_;
  QTimer* recount_;
};

}  // namespace velmara
