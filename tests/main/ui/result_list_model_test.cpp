// The result list's rows on their own: bytes kept as given, the four cells in order, the hits,
// the caption edited in place, and the error for a missing cell.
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

// The Hits column after the host name, and the same number for whoever reads a row (a summary,
// a saved list) in any of its columns; the copy commands' cells stay the four of old.
TEST(ResultListModel, HitsShowAfterTheHostNameAndAreReadInAnyColumn) {
  ResultListModel model{QIcon()};
  EXPECT_EQ(model.columnCount(), 6);
  EXPECT_EQ(model.headerData(static_cast<int>(Column::kHits), Qt::Horizontal).toString(), "Hits");
  const int listed = model.AddRow(12345);
  const int single = model.AddRow();
  for (const char* cell : {"2001:db8::1", "1", "2", "host", "extra"}) model.AddCell(listed, cell);
  EXPECT_EQ(model.CellCount(listed), 4);
  EXPECT_EQ(model.Hits(listed), 12345u);
  EXPECT_EQ(At(model, listed, Column::kHits).data().toString(), "12345");
  EXPECT_EQ(At(model, single, Column::kHits).data().toString(), "1");
  EXPECT_EQ(At(model, listed, Column::kCaption).data(ResultListModel::kHitsRole).toULongLong(),
            12345u);
  EXPECT_EQ(At(model, listed, Column::kHits).data(Qt::TextAlignmentRole).toInt(),
            static_cast<int>(Qt::AlignRight | Qt::AlignVCenter));
  EXPECT_FALSE(model.flags(At(model, listed, Column::kHits)).testFlag(Qt::ItemIsEditable));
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
