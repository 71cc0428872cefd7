#include "main/ui/result_list_view.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleHints>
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
    // The selection is hidden while the list has no focus (the view then passes no
    // State_Active): a selected cell is drawn as any other, its picture too, which the style
    // would otherwise tint with the highlight colour.
    QStyleOptionViewItem shown(option);
    if (!(shown.state & QStyle::State_Active)) shown.state &= ~QStyle::State_Selected;
    QStyledItemDelegate::paint(painter, shown, index);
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
  for (int width : {250, 100, 80, 80, 320, 50}) setColumnWidth(column++, width);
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

  // Every change of a row, of the current row or of the selection brings the last row into view.
  // A change of the current row or the selection scrolls once the click or key that made it has
  // been handled: a click selects the row it lands on first, before the list moves under it.
  const auto toEnd = [this] { scrollToBottom(); };
  connect(model, &QAbstractItemModel::dataChanged, this, toEnd);
  connect(model, &QAbstractItemModel::rowsInserted, this, toEnd);
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this, toEnd,
          Qt::QueuedConnection);
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, toEnd,
          Qt::QueuedConnection);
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

bool ResultListView::LandsOnAnotherRow(const QMouseEvent& event) const {
  const QModelIndex under = indexAt(event.position().toPoint());
  const QModelIndex current = currentIndex();
  return under.isValid() && current.isValid() && under.row() != current.row();
}

void ResultListView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const QPoint at = event->position().toPoint();
    const quint64 time = event->timestamp();
    const bool secondClick =
        pressedBefore_ && time >= lastPressTime_ &&
        time - lastPressTime_ <=
            static_cast<quint64>(QGuiApplication::styleHints()->mouseDoubleClickInterval()) &&
        (at - lastPressAt_).manhattanLength() <= QApplication::startDragDistance();
    pressedBefore_ = true;
    lastPressTime_ = time;
    lastPressAt_ = at;
    if (secondClick && LandsOnAnotherRow(*event)) {
      event->accept();
      return;
    }
  }
  QTreeView::mousePressEvent(event);
}

void ResultListView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && onDoubleClick_) onDoubleClick_();
  // A double-click on another row than the pressed one reaches the list as a press there, which
  // the second-click rule above keeps from choosing that row.
  QTreeView::mouseDoubleClickEvent(event);
}

}  // namespace velmara
