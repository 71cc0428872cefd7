// The about box for real (offscreen): its texts, its links and how it closes.
#include "main/ui/about_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <string>

#include "main/core/build_settings.h"
#include "tests/support/find_control.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/wait_for.h"
#include "velmara/version.h"

namespace velmara {
namespace {

// Receives the addresses the about box asks the desktop to open.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  // Addresses in the order they were opened; the link test matches this to its click order.
  QList<QUrl> opened;
 public slots:
  // Must be a slot: setUrlHandler names the method "open" and it is invoked by that name.
  void open(const QUrl& url) { opened.push_back(url); }
};

// Sends a left press, then a release, at (2, 2) inside the widget, straight to it without going
// through the window system.
void Click(QWidget* widget) {
  const QPointF at(2, 2);
  QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

TEST(AboutDialog, ShowsTitleVersionYearAndLinks) {
  QWidget owner;
  AboutDialog dialog(&owner);
  EXPECT_EQ(dialog.windowTitle(), "About " + ApplicationTitle());
  EXPECT_EQ(test::FindControl<QLabel>(&dialog, "lblName")->text(), ApplicationTitle());
  // The project version 1.0.1.1 reads 1.0 and 1.1.
  const QStringList parts = QString::fromLatin1(kVersion).split('.');
  // The version label's format needs exactly four dot-separated parts.
  ASSERT_EQ(parts.size(), 4);
  EXPECT_EQ(test::FindControl<QLabel>(&dialog, "lblVersion")->text(),
            QString("Version %1.%2 (Build %3.%4)").arg(parts[0], parts[1], parts[2], parts[3]));
  const QString year = QDate::currentDate().toString("yyyy");
  EXPECT_TRUE(test::FindControl<QLabel>(&dialog, "lblCopyright")->text().contains(year))
      << test::FindControl<QLabel>(&dialog, "lblCopyright")->text().toStdString();
  EXPECT_FALSE(test::FindControl<QLabel>(&dialog, "lblCopyright")->text().contains("%s"));
  EXPECT_EQ(test::FindControl<QLabel>(&dialog, "Label1")->text(),
            QString::fromStdString(ConfiguredHomepage()));
  EXPECT_EQ(test::FindControl<QLabel>(&dialog, "lblAttribution")->text(),
            "IP geolocation and ASN data by DB-IP");
  EXPECT_TRUE(test::FindControl<QLabel>(&dialog, "lblAttribution")->toolTip().contains("NRO"));
  // Non-breaking spaces (U+00A0) become ordinary spaces before comparing, whichever kind joins the
  // words.
  EXPECT_EQ(test::FindControl<QLabel>(&dialog, "lblMapCredit")->text().replace(QChar(0xa0), ' '),
            "Map data: Natural Earth; places: GeoNames (CC BY 4.0)");
  EXPECT_EQ(test::FindControl<QLabel>(&dialog, "imgProgram")->pixmap().size(), QSize(48, 48));
  EXPECT_EQ(test::FindControl<QPushButton>(&dialog, "btnOk")->text(), "OK");
  EXPECT_TRUE(test::FindControl<QPushButton>(&dialog, "btnOk")->isDefault());
  // The homepage label is drawn blue and underlined, like a link.
  EXPECT_EQ(test::FindControl<QLabel>(&dialog, "Label1")->palette().color(QPalette::WindowText),
            QColor(Qt::blue));
  EXPECT_TRUE(test::FindControl<QLabel>(&dialog, "Label1")->font().underline());
}

// The box keeps its size with this machine's fonts (DejaVu Sans where Tahoma is missing, wider):
// every text stays whole inside it, the credit line wrapped where it would not fit.
TEST(AboutDialog, KeepsItsSizeAndEveryTextInsideIt) {
  AboutDialog dialog(nullptr);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, test::kQtWaitMs));
  // The box keeps this fixed size whatever the fonts are.
  EXPECT_EQ(dialog.size(), QSize(361, 129));
  const QRect box = dialog.rect();
  const QRect button = test::FindControl<QPushButton>(&dialog, "btnOk")->geometry();
  for (const char* name :
       {"lblName", "lblVersion", "lblCopyright", "Label1", "lblAttribution", "lblMapCredit"}) {
    SCOPED_TRACE(name);
    const QLabel* label = test::FindControl<QLabel>(&dialog, name);
    // The label shows all of its text: nothing wraps into lines it has no room for.
    const QSize needed = label->wordWrap()
                             ? QSize(label->width(), label->heightForWidth(label->width()))
                             : label->sizeHint();
    // Where the label's whole text would reach, drawn from its position at the size it needs.
    const QRect shown(label->pos(), needed);
    EXPECT_TRUE(box.contains(shown)) << label->text().toStdString();
    // A label shorter than its text needs would cut off lines.
    EXPECT_LE(needed.height(), label->height()) << label->text().toStdString();
    EXPECT_FALSE(shown.intersects(button)) << label->text().toStdString();
  }
  // Wrapped, it keeps the licence's name on one line.
  EXPECT_EQ(test::FindControl<QLabel>(&dialog, "lblMapCredit")->text().replace(QChar(0xa0), ' '),
            "Map data: Natural Earth; places: GeoNames (CC BY 4.0)");
  // The credit line stays below the attribution.
  EXPECT_GE(test::FindControl<QLabel>(&dialog, "lblMapCredit")->y(),
            test::FindControl<QLabel>(&dialog, "lblAttribution")->geometry().bottom());
}

TEST(AboutDialog, LinksOpenTheMakersSiteAndTheDataSource) {
  UrlCatcher catcher;
  // The homepage's scheme comes from the configured address; https covers the data source; both
  // are routed to the catcher.
  const QString homeScheme = QUrl(QString::fromStdString(ConfiguredHomepage())).scheme();
  QDesktopServices::setUrlHandler(homeScheme, &catcher, "open");
  QDesktopServices::setUrlHandler("https", &catcher, "open");
  {
    AboutDialog dialog(nullptr);
    dialog.show();
    Click(test::FindControl<QLabel>(&dialog, "Label1"));
    Click(test::FindControl<QLabel>(&dialog, "lblAttribution"));
  }
  // Unset so later code does not reach the catcher after it goes out of scope.
  QDesktopServices::unsetUrlHandler(homeScheme);
  QDesktopServices::unsetUrlHandler("https");
  // Homepage first, then data source, in the order of the clicks.
  ASSERT_EQ(catcher.opened.size(), 2);
  EXPECT_EQ(catcher.opened[0], QUrl(QString::fromStdString(ConfiguredHomepage())));
  EXPECT_EQ(catcher.opened[1], QUrl("https://db-ip.com"));
}

TEST(AboutDialog, EnterAndEscapeCloseIt) {
  for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
    AboutDialog dialog(nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, test::kQtWaitMs));
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    // Return presses the default OK button, and Escape closes the dialog as well.
    QApplication::sendEvent(&dialog, &press);
    EXPECT_FALSE(dialog.isVisible()) << key;
  }
}

TEST(AboutDialog, ShowAboutBoxIsModalAndFreesTheDialog) {
  QWidget owner;
  owner.show();
  owner.setGeometry(100, 120, 536, 502);
  // A QPointer turns null when its widget is destroyed, which is how freeing the dialog is
  // checked.
  QPointer<QWidget> seen;
  bool wasAboutBox = false;
  QPoint centre;
  // ShowAboutBox blocks in its modal loop, so a zero-delay timer runs inside that loop, records
  // the active modal widget and its centre, then closes it so ShowAboutBox can return.
  QTimer::singleShot(0, [&] {
    seen = QApplication::activeModalWidget();
    wasAboutBox = dynamic_cast<AboutDialog*>(seen.data()) != nullptr;
    if (seen) centre = seen->geometry().center();
    if (seen) seen->close();
  });
  ShowAboutBox(&owner);
  EXPECT_TRUE(wasAboutBox);
  // The dialog's centre lies within 4 px, summed over x and y, of the owner's centre.
  EXPECT_LE((centre - owner.geometry().center()).manhattanLength(), 4);  // over its owner
  EXPECT_TRUE(seen.isNull());                                            // destroyed once closed
  EXPECT_TRUE(owner.findChildren<AboutDialog*>().isEmpty());
}

}  // namespace
}  // namespace velmara

#include "about_dialog_test.moc"
