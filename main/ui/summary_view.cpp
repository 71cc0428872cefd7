/*
 * SummaryView feeds the summary table. It walks every row of the result list through ListSummary
 * and hands the ranked groups of the current tab's grouping to SummaryModel. A sorting proxy shows
 * them, and ShareBarDelegate draws the two count columns. Changes to the rows start a single-shot
 * timer only while the view is visible, so a burst of inserts or edits ends in one recount;
 * showing the view or switching tabs recounts at once. A click or activation maps the proxy row
 * back to the model's group and passes that group's member rows to onChosen.
 */
#include "main/ui/summary_view.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QShowEvent>
#include <QSortFilterProxyModel>
#include <QStyleOptionProgressBar>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>
#include <utility>

#include "common/ui/display_text.h"
#include "main/ui/result_list_model.h"

namespace velmara {

namespace {

constexpr int kNameColumn = static_cast<int>(SummaryModel::Column::kName);
constexpr int kAddressesColumn = static_cast<int>(SummaryModel::Column::kAddresses);
constexpr int kHitsColumn = static_cast<int>(SummaryModel::Column::kHits);

// A count drawn as a bar in proportion to the list's total, with the count written on it, as
// download clients draw progress in their lists.
class ShareBarDelegate : public QStyledItemDelegate {
 public:
  ShareBarDelegate(const SummaryModel& model, QObject* parent)
      : QStyledItemDelegate(parent), model_(model) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem cell(option);
    initStyleOption(&cell, index);
    // The text is cleared so the style draws only the cell's background and selection; the count
    // is written once, by the bar on top.
    cell.text.clear();
    QStyle* style = option.widget != nullptr ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, option.widget);

    const qulonglong count = index.data().toULongLong();
    // Clamped to at least 1 so an empty list divides by 1, not zero, and its bars read 0.
    const std::uint64_t total = std::max<std::uint64_t>(model_.Total(index.column()), 1);
    QStyleOptionProgressBar bar;
    bar.initFrom(option.widget);
    bar.rect = option.rect.adjusted(2, 2, -2, -2);
    bar.minimum = 0;
    bar.maximum = 1000;
    // The bar has 1000 steps, so a share shows to a tenth of a percent: 3 hits of 8 give 3 * 1000
    // / 8 = 375, a bar 37.5% full.
    bar.progress = static_cast<int>(count * 1000 / total);
    bar.text = QString::number(count);
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    // State_Horizontal has the style draw the bar left to right; the cell's own state carries the
    // selected and enabled look over.
    bar.state = option.state | QStyle::State_Horizontal;
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
  }

  // Room for the count written on its bar.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // At least the font's height plus 10, which covers the bar's 2-pixel inset on each side and
    // its frame.
    size.setHeight(std::max(size.height(), option.fontMetrics.height() + 10));
    return size;
  }

 private:
  // The source model, not the proxy, is read for totals; the column number is the same in both
  // because the proxy only sorts.
  const SummaryModel& model_;
};

}  // namespace

void SummaryModel::SetGroups(SummaryGrouping by, std::vector<SummaryGroup> groups) {
  // A reset rather than row signals, since the grouping, the header and every row may change at
  // once; the totals are summed here so Total agrees with the groups shown.
  beginResetModel();
  by_ = by;
  groups_ = std::move(groups);
  addresses_ = 0;
  hits_ = 0;
  for (const SummaryGroup& group : groups_) {
    addresses_ += group.addresses;
    hits_ += group.hits;
  }
  endResetModel();
}

std::uint64_t SummaryModel::Total(int column) const {
  // Any column other than hits, the name column included, gets the address total; the delegate
  // only asks for the two count columns.
  return column == kHitsColumn ? hits_ : addresses_;
}

int SummaryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(groups_.size());
}

int SummaryModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(Column::kCount);
}

QString SummaryModel::NameOf(const SummaryGroup& group) const {
  // A group with no key is "Unknown" under every grouping, and its name is not shown.
  if (!group.key) return QStringLiteral("Unknown");
  QString name = BytesToDisplay(group.name);
  switch (by_) {
    case SummaryGrouping::kCountry:
      // The name with its key in brackets: name "France" and key "FR" give "France (FR)".
      return QStringLiteral("%1 (%2)").arg(name, QString::fromStdString(*group.key));
    case SummaryGrouping::kAsn:
      // The key comes first, then the name; the key stands alone when the name is empty.
      return name.isEmpty() ? QString::fromStdString(*group.key)
                            : QString::fromStdString(*group.key) + QLatin1Char(' ') + name;
    default: return name;
  }
}

QVariant SummaryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return QVariant();
  const SummaryGroup& group = groups_[static_cast<std::size_t>(index.row())];
  if (index.column() == kNameColumn) {
    if (role == Qt::DisplayRole) return NameOf(group);
    // Lower case makes the name sort without regard to case; the count columns return numbers, so
    // they sort by value, not as text.
    if (role == kSortRole) return NameOf(group).toLower();
    return QVariant();
  }
  if (role != Qt::DisplayRole && role != kSortRole) return QVariant();
  // Every column but hits, here the addresses column, gets the address count.
  return QVariant::fromValue<qulonglong>(index.column() == kHitsColumn ? group.hits
                                                                       : group.addresses);
}

QVariant SummaryModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
  if (section == kAddressesColumn) return QStringLiteral("Addresses");
  if (section == kHitsColumn) return QStringLiteral("Hits");
  // The name column's header follows the grouping; kCountry and any other value give "Country".
  switch (by_) {
    case SummaryGrouping::kCity: return QStringLiteral("City");
    case SummaryGrouping::kAsn: return QStringLiteral("Network");
    default: return QStringLiteral("Country");
  }
}

SummaryView::SummaryView(const ResultListModel& rows,
                         std::function<void(const std::vector<int>&)> onChosen, QWidget* parent)
    : QWidget(parent),
      rows_(rows),
      onChosen_(std::move(onChosen)),
      tabs_(new QTabBar(this)),
      table_(new QTreeView(this)),
      model_(new SummaryModel(this)),
      sorted_(new QSortFilterProxyModel(this)),
      recount_(new QTimer(this)) {
  tabs_->setObjectName("SummaryGrouping");
  // The tabs must stay in kGroupings' order, since grouping() maps the tab index into that array.
  for (const char* name : {"Countries", "Cities", "Networks"})
    tabs_->addTab(QString::fromLatin1(name));
  tabs_->setExpanding(false);
  table_->setObjectName("SummaryList");
  sorted_->setSourceModel(model_);
  sorted_->setSortRole(SummaryModel::kSortRole);
  table_->setModel(sorted_);
  table_->setRootIsDecorated(false);
  table_->setUniformRowHeights(true);
  table_->setAllColumnsShowFocus(true);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // One delegate, a child of this view, serves both count columns.
  auto* bars = new ShareBarDelegate(*model_, this);
  table_->setItemDelegateForColumn(kAddressesColumn, bars);
  table_->setItemDelegateForColumn(kHitsColumn, bars);
  // In the rank's order until the user clicks a header.
  table_->header()->setSortIndicator(-1, Qt::DescendingOrder);
  table_->setSortingEnabled(true);
  table_->header()->setStretchLastSection(false);
  table_->header()->setSectionResizeMode(kNameColumn, QHeaderView::Stretch);
  table_->setColumnWidth(kAddressesColumn, 90);
  table_->setColumnWidth(kHitsColumn, 90);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(tabs_);
  layout->addWidget(table_);

  // The timer is started only when idle, so the recount comes kRecountMs after the first change of
  // a burst, not the last.
  recount_->setSingleShot(true);
  recount_->setInterval(kRecountMs);
  connect(recount_, &QTimer::timeout, this, [this] { Recount(); });
  const auto changed = [this] {
    // Changes while hidden are not counted; showEvent recounts when the view appears.
    if (isVisible() && !recount_->isActive()) recount_->start();
  };
  connect(&rows_, &QAbstractItemModel::rowsInserted, this, changed);
  connect(&rows_, &QAbstractItemModel::dataChanged, this, changed);
  connect(&rows_, &QAbstractItemModel::modelReset, this, changed);
  connect(tabs_, &QTabBar::currentChanged, this, [this] { Recount(); });
  connect(table_, &QAbstractItemView::clicked, this, [this](const QModelIndex& at) { Choose(at); });
  connect(table_, &QAbstractItemView::activated, this,
          [this](const QModelIndex& at) { Choose(at); });
}

SummaryGrouping SummaryView::grouping() const {
  // Clamping maps a current index of -1 (no tab) to the first grouping and any index past the
  // array to the last.
  return kGroupings[std::clamp(tabs_->currentIndex(), 0,
                               static_cast<int>(std::size(kGroupings)) - 1)];
}

void SummaryView::SetGrouping(SummaryGrouping by) {
  const auto at = std::ranges::find(kGroupings, by);
  // A grouping not in kGroupings leaves the tab unchanged; a new tab index emits currentChanged,
  // which recounts.
  if (at != std::end(kGroupings))
    tabs_->setCurrentIndex(static_cast<int>(at - std::begin(kGroupings)));
}

void SummaryView::Recount() {
  // A direct call stops a pending timer so the same changes are not counted twice.
  recount_->stop();
  ListSummary summary;
  for (int row = 0; row < rows_.rowCount(); ++row) summary.Add(rows_.SummaryEntryOf(row));
  model_->SetGroups(grouping(), summary.Ranked(grouping()));
}

void SummaryView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Recount();
}

void SummaryView::Choose(const QModelIndex& index) {
  if (!index.isValid() || !onChosen_) return;
  // The proxy reorders rows, so the index is mapped back to the source; Group uses at(), which
  // throws for a row out of range.
  const SummaryGroup& group = model_->Group(sorted_->mapToSource(index).row());
  std::vector<int> rows;
  rows.reserve(group.members.size());
  // Members are the list's row numbers as size_t, turned into int for the window.
  for (const std::size_t member : group.members) rows.push_back(static_cast<int>(member));
  onChosen_(rows);
}

}  // namespace velmara
