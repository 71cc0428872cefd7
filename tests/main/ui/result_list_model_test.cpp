// The result list's rows on their own: bytes kept as given, the four cells in order, the caption
// edited in place, and the error for a missing cell.
#include "main/ui/result_list_model.h"

#include <gtest/gtest.h>

#include <QIcon>
#include <QString>
#include <string>

#include "common/exception.h"
#include "tests/support/expect_error.h"

namespace velmara {
namespace {

using Column = ResultListModel::Column;

QModelIndex At(const ResultListModel& model, int row, Column column) {
  return model.index(row, static_cast<int>(column));
}

TEST(ResultListModel, CellsFillInOrderAndAFifthIsIgnored) {
  ResultListModel model{QIcon()};
  const int row = model.AddRow();
  for (const char* cell : {"10.0.0.1", "41.9", "12.5", "host", "extra"}) model.AddCell(row, cell);
  EXPECT_EQ(model.CellCount(row), 4);
  EXPECT_EQ(model.Cell(row, 3), "host");
  EXPECT_EQ(At(model, row, Column::kHostName).data().toString(), "host");
  EXPECT_ERROR(model.Cell(row, 4), std::exception, "List index out of bounds (4)");
}

TEST(ResultListModel, OnlyTheCaptionIsEditedAndAnUnchangedEditKeepsTheBytes) {
  const std::string latin1 = "Z\xfcrich, 25, Switzerland";
  struct Case {
    const char* name;
    Column column;
    QString edited;
    bool accepted;
    std::string caption;  // afterwards
  };
  const Case cases[] = {
      {"same text", Column::kCaption, QString::fromUtf8("Zürich, 25, Switzerland"), true, latin1},
      {"new text", Column::kCaption, QString::fromUtf8("Bern, Zürich"), true,
       "Bern, Z\xc3\xbcrich"},
      {"a cell", Column::kAddress, "1.1.1.1", false, latin1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResultListModel model{QIcon()};
    const int row = model.AddRow();
    model.SetCaption(row, latin1);
    model.AddCell(row, "10.0.0.1");
    EXPECT_EQ(model.flags(At(model, row, c.column)).testFlag(Qt::ItemIsEditable), c.accepted);
    EXPECT_EQ(model.setData(At(model, row, c.column), c.edited), c.accepted);
    EXPECT_EQ(model.Caption(row), c.caption);
    EXPECT_EQ(model.Cell(row, 0), "10.0.0.1");
  }
}

}  // namespace
}  // namespace velmara
