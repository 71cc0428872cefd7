// The result list as the user sees it: a report with grid lines under the map, whole-row single
// selection, the caption renamed in place (F2 on the current row, whichever cell is current, or a
// click into the selected row's caption), and the last row kept in view after every change. It
// shows the rows of a ResultListModel and never changes a row itself except by that editing.
#pragma once

#include <QTreeView>
#include <functional>

namespace velmara {

class ResultListModel;

class ResultListView : public QTreeView {
 public:
  // onDoubleClick runs for a left double-click anywhere on the list, on a row or not, before the
  // list handles the click itself.
  ResultListView(ResultListModel* model, std::function<void()> onDoubleClick, QWidget* parent);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  std::function<void()> onDoubleClick_;
};

}  // namespace velmara
