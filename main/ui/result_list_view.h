// The result list as the user sees it: a report with grid lines under the map, whole-row single
// selection (hidden while the list has no focus), the caption renamed in place (F2 on the current
// row, whichever cell is current, or a click into the selected row's caption), and the last row
// kept in view after every change. It shows the rows of a ResultListModel and never changes a row
// itself except by that editing.
#pragma once

#include <QTreeView>
#include <functional>

namespace velmara {

class ResultListModel;

class ResultListView : public QTreeView {
 public:
  // onDoubleClick runs for a left double-click anywhere on the list, on a row or not, before the
  // list handles the click itself. The row the double-click's first click selected stays the
  // selected row, even though that click scrolled the list to its end and put another row under
  // the pointer for the second click.
  ResultListView(ResultListModel* model, std::function<void()> onDoubleClick, QWidget* parent);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  // True when the press lands on a row other than the current one: the second click of a
  // double-click whose first click scrolled the list may do so; it must not choose another row.
  bool LandsOnAnotherRow(const QMouseEvent& event) const;

  std::function<void()> onDoubleClick_;
  // The last left press: when and where, to tell the second click of a double-click.
  bool pressedBefore_ = false;
  quint64 lastPressTime_ = 0;
  QPoint lastPressAt_;
};

}  // namespace velmara
