#include "main/ui/about_dialog.h"

#include <QCoreApplication>
#include <QDate>
#include <QDesktopServices>
#include <QEvent>
#include <QMouseEvent>
#include <QUrl>
#include <algorithm>
#include <array>
#include <fstream>
#include <memory>

#include "common/ui/guard.h"
#include "common/ui/message_box.h"
#include "main/core/build_settings.h"
#include "main/ui/frm_main.h"

namespace velmara {

namespace {

// The program's file version, embedded where ReadFileVersion finds it in the program file.
[[gnu::used]] const char kEmbeddedFileVersion[] = "\x01VelmaraFileVersion\x02" VELMARA_VERSION;

constexpr char kDataSourceUrl[] = "https://db-ip.com";

// Fills each "%s" of a designed text with the next argument.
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

// "a.b.c.d" with each part 0..65535 into the four parts; false when the text is not that.
bool ParseFileVersion(const std::string& text, std::array<unsigned, 4>& parts) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    const std::size_t start = at;
    unsigned value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 5) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    if (at == start || value > 0xFFFF) return false;
    parts[i] = value;
  }
  return at == text.size();
}

}  // namespace

std::string FileVersionMarker() {
  // Stored shifted by one so that the marker's bytes appear only in the embedded version.
  std::string marker =
      "\x02Wfmnbsb"
      "GjmfWfstjpo\x03";
  for (char& c : marker) c = static_cast<char>(c - 1);
  return marker;
}

void ReadFileVersion(const std::string& fileName, std::string& version, std::string& build) {
  std::ifstream file(fileName, std::ios::binary);
  if (!file) return;
  const std::string marker = FileVersionMarker();
  constexpr std::size_t kChunk = 1 << 20;
  constexpr std::size_t kVersionMax = 24;  // "65535.65535.65535.65535" and its NUL
  std::string window;
  std::string chunk(kChunk, '\0');
  std::size_t found = std::string::npos;
  while (found == std::string::npos && file) {
    file.read(chunk.data(), static_cast<std::streamsize>(kChunk));
    window.append(chunk.data(), static_cast<std::size_t>(file.gcount()));
    found = window.find(marker);
    if (found == std::string::npos && window.size() > marker.size())
      window.erase(0, window.size() - marker.size());
  }
  if (found == std::string::npos) return;
  window.erase(0, found + marker.size());
  while (window.size() < kVersionMax && file) {
    file.read(chunk.data(), static_cast<std::streamsize>(kVersionMax));
    window.append(chunk.data(), static_cast<std::size_t>(file.gcount()));
  }
  const std::size_t end = window.find('\0');
  if (end == std::string::npos || end > kVersionMax) return;
  std::array<unsigned, 4> parts{};
  if (!ParseFileVersion(window.substr(0, end), parts)) return;
  version = std::to_string(parts[0]) + "." + std::to_string(parts[1]);
  build = std::to_string(parts[2]) + "." + std::to_string(parts[3]);
}

TAboutDialog::TAboutDialog(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                         Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  (void)kEmbeddedFileVersion;
  setWindowTitle(QStringLiteral("About"));
  setFont(WindowFont());
  setFixedSize(361, 109);  // 89 and one more line for the city data's attribution
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));
  setPalette(palette);
  setAutoFillBackground(true);

  imgProgram = new QLabel(this);
  imgProgram->setGeometry(16, 17, 48, 48);
  imgProgram->setAttribute(Qt::WA_TranslucentBackground);
  lblName = new QLabel(QStringLiteral("Name"), this);
  lblName->move(80, 9);
  lblVersion = new QLabel(QStringLiteral("Version %s (Build %s)"), this);
  lblVersion->move(80, 29);
  lblCopyright = new QLabel(QStringLiteral("Copyright \u00a9 %s The Velmara developers"), this);
  lblCopyright->move(80, 48);
  Label1 = LinkLabel(QString::fromStdString(ConfiguredHomepage()), this);
  Label1->move(80, 68);
  lblAttribution = LinkLabel(QStringLiteral("IP geolocation by DB-IP"), this);
  lblAttribution->move(80, 88);
  for (QLabel* label : {lblName, lblVersion, lblCopyright, Label1, lblAttribution}) {
    label->setTextFormat(Qt::PlainText);
    label->adjustSize();
  }
  Label1->installEventFilter(this);
  lblAttribution->installEventFilter(this);

  btnOk = new QPushButton(QStringLiteral("OK"), this);
  btnOk->setGeometry(276, 10, 75, 25);
  btnOk->setDefault(true);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);

  RunGuarded([this] { FormCreate(); });
}

void TAboutDialog::FormCreate() {
  const QString title = ApplicationTitle();
  setWindowTitle(QStringLiteral("%1 %2").arg(windowTitle(), title));
  imgProgram->setPixmap(OrvanePicture(QStringLiteral("orvane")).pixmap(48, 48));
  lblName->setText(title);
  std::string version;
  std::string build;
  const QByteArray program = QCoreApplication::applicationFilePath().toLocal8Bit();
  ReadFileVersion(program.toStdString(), version, build);
  lblVersion->setText(FillTemplate(
      lblVersion->text(), {QString::fromStdString(version), QString::fromStdString(build)}));
  lblCopyright->setText(
      FillTemplate(lblCopyright->text(), {QDate::currentDate().toString(QStringLiteral("yyyy"))}));
  for (QLabel* label : {lblName, lblVersion, lblCopyright}) label->adjustSize();
  // A long address (the build sets it) widens the box rather than being cut off.
  int right = 0;
  for (QLabel* label : {lblName, lblVersion, lblCopyright, Label1, lblAttribution})
    right = std::max(right, label->geometry().right());
  setFixedSize(std::max(361, right + 16), height());
}

void TAboutDialog::Label1Click() { QDesktopServices::openUrl(QUrl(Label1->text())); }

void TAboutDialog::lblAttributionClick() {
  QDesktopServices::openUrl(QUrl(QString::fromLatin1(kDataSourceUrl)));
}

bool TAboutDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    if (watched == Label1) RunGuarded([this] { Label1Click(); });
    if (watched == lblAttribution) RunGuarded([this] { lblAttributionClick(); });
  }
  return QDialog::eventFilter(watched, event);
}

void ShowAboutBox(QWidget* owner) {
  const auto dialog = std::make_unique<TAboutDialog>(owner);
  dialog->exec();
}

}  // namespace velmara
