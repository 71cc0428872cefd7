#include "main/ui/about_dialog.h"

#include <QDate>
#include <QDesktopServices>
#include <QEvent>
#include <QMouseEvent>
#include <QUrl>
#include <algorithm>
#include <memory>

#include "common/ui/guard.h"
#include "common/ui/message_box.h"
#include "main/core/build_settings.h"
#include "main/ui/program_look.h"
#include "velmara/version.h"

namespace velmara {

namespace {

constexpr char kDataSourceUrl[] = "https://db-ip.com";
// The box keeps its size whatever the fonts: 361 x 129 (89, one more line for the city data's
// attribution and one for the map data's). Texts end this far from its right edge.
constexpr int kWidth = 361;
constexpr int kHeight = 129;
constexpr int kTextLeft = 80;
constexpr int kTextRight = kWidth - 8;
constexpr int kCreditTop = 108;

// Fills each "%s" of a label's starting text with the next argument.
QString FillTemplate(QString text, const QStringList& args) {
  qsizetype from = 0;
  for (const QString& arg : args) {
    const qsizetype at = text.indexOf(QStringLiteral("%s"), from);
    if (at < 0) break;
    text.replace(at, 2, arg);
    from = at + arg.size();
  }
  return text;
}

QLabel* LinkLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = WindowFont();
  font.setUnderline(true);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Qt::blue);
  label->setPalette(palette);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

AboutDialog::AboutDialog(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                         Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setWindowTitle(QStringLiteral("About"));
  setFont(WindowFont());
  setFixedSize(kWidth, kHeight);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));
  setPalette(palette);
  setAutoFillBackground(true);

  programIcon_ = new QLabel(this);
  programIcon_->setGeometry(16, 17, 48, 48);
  programIcon_->setAttribute(Qt::WA_TranslucentBackground);
  nameLabel_ = new QLabel(QStringLiteral("Name"), this);
  nameLabel_->move(kTextLeft, 9);
  versionLabel_ = new QLabel(QStringLiteral("Version %s (Build %s)"), this);
  versionLabel_->move(kTextLeft, 29);
  copyrightLabel_ = new QLabel(QStringLiteral("Copyright \u00a9 %s The Velmara developers"), this);
  copyrightLabel_->move(kTextLeft, 48);
  homepageLink_ = LinkLabel(QString::fromStdString(ConfiguredHomepage()), this);
  homepageLink_->move(kTextLeft, 68);
  // The city data and the network data (AS numbers and organisations) are both DB-IP's, under
  // CC BY 4.0; the packaged network data also holds Route Views' and the NRO's.
  attributionLink_ = LinkLabel(QStringLiteral("IP geolocation and ASN data by DB-IP"), this);
  attributionLink_->setToolTip(QStringLiteral(
      "IP geolocation: DB-IP City Lite. AS numbers and organisations: DB-IP ASN Lite, with "
      "Route Views' and the NRO's data in the packaged file. All CC BY 4.0."));
  attributionLink_->move(kTextLeft, 88);
  // The offline map's data: Natural Earth (public domain, credit asked) and GeoNames (CC BY 4.0).
  mapCreditLabel_ =
      new QLabel(QStringLiteral("Map data: Natural Earth; places: GeoNames (CC BY 4.0)"), this);
  mapCreditLabel_->move(kTextLeft, kCreditTop);
  for (QLabel* label : {nameLabel_, versionLabel_, copyrightLabel_, homepageLink_, attributionLink_,
                        mapCreditLabel_}) {
    label->setTextFormat(Qt::PlainText);
    label->adjustSize();
  }
  programIcon_->setObjectName("imgProgram");
  nameLabel_->setObjectName("lblName");
  versionLabel_->setObjectName("lblVersion");
  copyrightLabel_->setObjectName("lblCopyright");
  homepageLink_->setObjectName("Label1");
  attributionLink_->setObjectName("lblAttribution");
  mapCreditLabel_->setObjectName("lblMapCredit");
  homepageLink_->installEventFilter(this);
  attributionLink_->installEventFilter(this);

  okButton_ = new QPushButton(QStringLiteral("OK"), this);
  okButton_->setGeometry(276, 10, 75, 25);
  okButton_->setObjectName("btnOk");
  okButton_->setDefault(true);
  connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);

  RunGuarded([this] { FillTexts(); });
}

void AboutDialog::FillTexts() {
  const QString title = ApplicationTitle();
  setWindowTitle(QStringLiteral("%1 %2").arg(windowTitle(), title));
  programIcon_->setPixmap(ProgramIcon(QStringLiteral("orvane")).pixmap(48, 48));
  nameLabel_->setText(title);
  // The version is "major.minor", the build "patch.tweak" of the project version.
  const QString version = QStringLiteral("%1.%2").arg(kVersionMajor).arg(kVersionMinor);
  const QString build = QStringLiteral("%1.%2").arg(kVersionPatch).arg(kVersionTweak);
  versionLabel_->setText(FillTemplate(versionLabel_->text(), {version, build}));
  copyrightLabel_->setText(FillTemplate(copyrightLabel_->text(),
                                        {QDate::currentDate().toString(QStringLiteral("yyyy"))}));
  for (QLabel* label : {nameLabel_, versionLabel_, copyrightLabel_}) label->adjustSize();
  FitTextsIntoTheBox();
}

void AboutDialog::FitTextsIntoTheBox() {
  const int room = kTextRight - kTextLeft;
  // A font wider than the one the box was made for (DejaVu Sans where Tahoma is missing) would
  // take the credit line past the box's edge: it wraps instead, ending at the box's bottom.
  if (mapCreditLabel_->width() > room) {
    // The licence's name is not cut in two.
    QString credit = mapCreditLabel_->text();
    credit.replace(QStringLiteral("CC BY 4.0"), QStringLiteral("CC\u00a0BY\u00a04.0"));
    mapCreditLabel_->setText(credit);
    mapCreditLabel_->setWordWrap(true);
    mapCreditLabel_->setFixedWidth(room);
    const int lines = mapCreditLabel_->heightForWidth(room);
    mapCreditLabel_->setFixedHeight(lines);
    mapCreditLabel_->move(kTextLeft, std::min(kCreditTop, kHeight - 2 - lines));
  }
  // A long address (the build sets it) is shortened in the middle; the whole of it is its tip
  // and what a click opens.
  if (homepageLink_->width() > room) {
    homepageLink_->setToolTip(homepageLink_->text());
    homepageLink_->setText(
        homepageLink_->fontMetrics().elidedText(homepageLink_->text(), Qt::ElideMiddle, room));
    homepageLink_->adjustSize();
  }
}

void AboutDialog::OpenHomepage() {
  QDesktopServices::openUrl(QUrl(QString::fromStdString(ConfiguredHomepage())));
}

void AboutDialog::OpenDataSource() {
  QDesktopServices::openUrl(QUrl(QString::fromLatin1(kDataSourceUrl)));
}

bool AboutDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    if (watched == homepageLink_) RunGuarded([this] { OpenHomepage(); });
    if (watched == attributionLink_) RunGuarded([this] { OpenDataSource(); });
  }
  return QDialog::eventFilter(watched, event);
}

void ShowAboutBox(QWidget* owner) {
  const auto dialog = std::make_unique<AboutDialog>(owner);
  dialog->exec();
}

}  // namespace velmara
