// The about box for real (offscreen): its texts, its links, how it closes, and the file version
// read back from program files with and without one.
#include "main/ui/about_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QDesktopServices>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <string>

#include "main/core/build_settings.h"
#include "tests/support/message_box_recorder.h"

namespace velmara {
namespace {

// Receives the addresses the about box asks the desktop to open.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened.push_back(url); }
};

std::string WriteProgramFile(const QTemporaryDir& dir, const std::string& bytes) {
  const QString path = dir.filePath("program");
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes.data(), static_cast<qint64>(bytes.size()));
  return path.toStdString();
}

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
  TAboutDialog dialog(&owner);
  EXPECT_EQ(dialog.windowTitle(), "About " + ApplicationTitle());
  EXPECT_EQ(dialog.lblName->text(), ApplicationTitle());
  // This test program embeds the project version as orvane does: 1.0.1.1 reads 1.0 and 1.1.
  const QStringList parts = QString::fromStdString(ProgramVersion()).split('.');
  ASSERT_EQ(parts.size(), 4);
  EXPECT_EQ(dialog.lblVersion->text(),
            QString("Version %1.%2 (Build %3.%4)").arg(parts[0], parts[1], parts[2], parts[3]));
  const QString year = QDate::currentDate().toString("yyyy");
  EXPECT_TRUE(dialog.lblCopyright->text().contains(year))
      << dialog.lblCopyright->text().toStdString();
  EXPECT_FALSE(dialog.lblCopyright->text().contains("%s"));
  EXPECT_EQ(dialog.Label1->text(), QString::fromStdString(ConfiguredHomepage()));
  EXPECT_EQ(dialog.lblAttribution->text(), "IP geolocation by DB-IP");
  EXPECT_EQ(dialog.imgProgram->pixmap().size(), QSize(48, 48));
  EXPECT_EQ(dialog.btnOk->text(), "OK");
  EXPECT_TRUE(dialog.btnOk->isDefault());
  EXPECT_EQ(dialog.Label1->palette().color(QPalette::WindowText), QColor(Qt::blue));
  EXPECT_TRUE(dialog.Label1->font().underline());
  EXPECT_GE(dialog.width(), 361);
  EXPECT_EQ(dialog.height(), 109);
  for (QLabel* label : {dialog.lblCopyright, dialog.Label1, dialog.lblAttribution})
    EXPECT_LE(label->geometry().right(), dialog.width()) << label->text().toStdString();
}

TEST(AboutDialog, LinksOpenTheMakersSiteAndTheDataSource) {
  UrlCatcher catcher;
  const QString homeScheme = QUrl(QString::fromStdString(ConfiguredHomepage())).scheme();
  QDesktopServices::setUrlHandler(homeScheme, &catcher, "open");
  QDesktopServices::setUrlHandler("https", &catcher, "open");
  {
    TAboutDialog dialog(nullptr);
    dialog.show();
    Click(dialog.Label1);
    Click(dialog.lblAttribution);
  }
  QDesktopServices::unsetUrlHandler(homeScheme);
  QDesktopServices::unsetUrlHandler("https");
  ASSERT_EQ(catcher.opened.size(), 2);
  EXPECT_EQ(catcher.opened[0], QUrl(QString::fromStdString(ConfiguredHomepage())));
  EXPECT_EQ(catcher.opened[1], QUrl("https://db-ip.com"));
}

TEST(AboutDialog, EnterAndEscapeCloseIt) {
  for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
    TAboutDialog dialog(nullptr);
    dialog.show();
    QApplication::processEvents();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &press);
    EXPECT_FALSE(dialog.isVisible()) << key;
  }
}

TEST(AboutDialog, ShowAboutBoxIsModalAndFreesTheDialog) {
  QWidget owner;
  owner.show();
  owner.setGeometry(100, 120, 536, 502);
  QPointer<QWidget> seen;
  bool wasAboutBox = false;
  QPoint centre;
  QTimer::singleShot(0, [&] {
    seen = QApplication::activeModalWidget();
    wasAboutBox = dynamic_cast<TAboutDialog*>(seen.data()) != nullptr;
    if (seen) centre = seen->geometry().center();
    if (seen) seen->close();
  });
  ShowAboutBox(&owner);
  EXPECT_TRUE(wasAboutBox);
  EXPECT_LE((centre - owner.geometry().center()).manhattanLength(), 4);  // over its owner
  EXPECT_TRUE(seen.isNull());                                            // destroyed once closed
  EXPECT_TRUE(owner.findChildren<TAboutDialog*>().isEmpty());
}

TEST(ReadFileVersion, ReadsTheEmbeddedVersionOrLeavesTheStrings) {
  const std::string marker = FileVersionMarker();
  const std::string padding(1 << 20, 'x');
  struct Case {
    const char* name;
    std::string file;
    const char* version;
    const char* build;
  };
  const Case cases[] = {
      {"version at the start", marker + std::string("2.3.4.5\0", 8), "2.3", "4.5"},
      {"largest parts", "ELF" + marker + std::string("65535.65535.65535.65535\0tail", 28),
       "65535.65535", "65535.65535"},
      {"marker across a read boundary",
       padding.substr(0, (1 << 20) - 5) + marker + std::string("1.0.1.1\0", 8), "1.0", "1.1"},
      {"no version", "an ordinary file without one", "keep", "keep"},
      {"empty file", "", "keep", "keep"},
      {"three parts only", marker + std::string("1.2.3\0", 6), "keep", "keep"},
      {"part above 65535", marker + std::string("1.2.3.65536\0", 12), "keep", "keep"},
      {"no end after the version", marker + "1.2.3.4", "keep", "keep"},
      {"not a number", marker + std::string("1.x.3.4\0", 8), "keep", "keep"},
  };
  QTemporaryDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string version = "keep";
    std::string build = "keep";
    ReadFileVersion(WriteProgramFile(dir, c.file), version, build);
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(build, c.build);
  }
  std::string version = "keep";
  std::string build = "keep";
  ReadFileVersion(dir.filePath("missing").toStdString(), version, build);
  EXPECT_EQ(version + build, "keepkeep");
}

TEST(ReadFileVersion, AProgramFileHoldsItsVersionAndNothingElseLooksLikeIt) {
  QFile self(QCoreApplication::applicationFilePath());
  ASSERT_TRUE(self.open(QIODevice::ReadOnly));
  const QByteArray bytes = self.readAll();
  // The marker appears only where the version is embedded (debug information may copy it),
  // never as the search key itself.
  const QByteArray marker = QByteArray::fromStdString(FileVersionMarker());
  const QByteArray embedded = marker + QByteArray::fromStdString(ProgramVersion()) + '\0';
  ASSERT_GE(bytes.count(marker), 1);
  EXPECT_EQ(bytes.count(marker), bytes.count(embedded));
  std::string version;
  std::string build;
  ReadFileVersion(QCoreApplication::applicationFilePath().toStdString(), version, build);
  EXPECT_EQ(version + "." + build, ProgramVersion());
}

}  // namespace
}  // namespace velmara

#include "about_dialog_test.moc"
