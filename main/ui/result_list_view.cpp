#include "main/ui/result_list_view.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include "main/ui/result_list_model.h"

namespace velmara {

namespace {

// Report-style cells with grid lines.
class GridDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    painter->save();
    painter->setPen(QColor(0xd8, 0xd8, 0xd8));
    painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->restore();
  }
};

}  // namespace

ResultListView::ResultListView(ResultListModel* model, std::function<void()> onDoubleClick,
                               QWidget* parent)
    : QTreeView(parent), onDoubleClick_(std::move(onDoubleClick)) {
  setModel(model);
  int column = 0;
  for (int width : {250, 100, 80, 80, 320}) setColumnWidth(column++, width);
  header()->setStretchLastSection(false);
  header()->setSectionsMovable(false);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setExpandsOnDoubleClick(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setAllColumnsShowFocus(true);
  setEditTriggers(QAbstractItemView::SelectedClicked);
  setItemDelegate(new GridDelegate(this));
  setIconSize(QSize(16, 16));
  setContextMenuPolicy(Qt::CustomContextMenu);
  // The selection is hidden while the list has no focus.
  QPalette listPalette = palette();
  listPalette.setColor(QPalette::Inactive, QPalette::Highlight,
                       listPalette.color(QPalette::Inactive, QPalette::Base));
  listPalette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                       listPalette.color(QPalette::Inactive, QPalette::Text));
  setPalette(listPalette);

  // Every change of a row, of the current row or of the selection brings the last row into view.
  const auto toEnd = [this] { scrollToBottom(); };
  connect(model, &QAbstractItemModel::dataChanged, this, toEnd);
  connect(model, &QAbstractItemModel::rowsInserted, this, toEnd);
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this, toEnd);
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, toEnd);
}

void ResultListView::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_F2) {
    QTreeView::keyPressEvent(event);
    return;
  }
  const QModelIndex current = currentIndex();
  if (current.isValid()) edit(current.siblingAtColumn(0));
  event->accept();
}

void ResultListView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && onDoubleClick_) onDoubleClick_();
  QTreeView::mouseDoubleClickEvent(event);
}

}  // namespace velmara
