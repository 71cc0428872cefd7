/*
 * Routes every message box through one replaceable handler, falling back to a real QMessageBox,
 * and supplies the caption and the byte-to-text conversions the boxes use. ShowErrorBox and
 * ShowPlainMessage fill a MessageRequest with the active window as owner and ApplicationTitle as
 * caption, then pass it to ShowMessageBox. The handler and the title override are function-local
 * statics shared by all callers, so setting either changes every later box.
 */
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

#include "common/app_title.h"
#include "common/display_text.h"
#include "common/message_box.h"

namespace velmara {

namespace {

MessageBoxHandler& Handler() {
  static MessageBoxHandler handler;
  return handler;
}

QString& TitleOverride() {
  static QString title;
  return title;
}

// Plain text format, so a '<' in the message shows as typed. With Yes/No, Yes is the default and
// any close other than Yes answers No; otherwise the only answer is Ok.
MessageAnswer ShowRealBox(const MessageRequest& r) {
  QMessageBox box(r.owner);
  box.setWindowTitle(r.caption);
  box.setText(r.text);
  box.setTextFormat(Qt::PlainText);
  switch (r.icon) {
    case MessageIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case MessageIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case MessageIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MessageIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MessageIcon::Question: box.setIcon(QMessageBox::Question); break;
  }
  if (r.buttons == MessageButtons::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
  }
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
  return MessageAnswer::Ok;
}

}  // namespace

void SetMessageBoxHandler(MessageBoxHandler handler) { Handler() = std::move(handler); }

MessageAnswer ShowMessageBox(const MessageRequest& request) {
  // A set handler answers in place of a real box; the real box appears only while none is set.
  if (Handler()) return Handler()(request);
  return ShowRealBox(request);
}

QString ApplicationTitle() {
  // An empty override counts as none: the title then comes from the program's own path, passed
  // through the local 8-bit encoding both ways.
  if (!TitleOverride().isEmpty()) return TitleOverride();
  const QByteArray path = QCoreApplication::applicationFilePath().toLocal8Bit();
  return QString::fromLocal8Bit(ApplicationTitleFor(std::string_view(path.constData(), path.size())));
}

void SetApplicationTitle(const QString& title) { TitleOverride() = title; }

void ShowErrorBox(std::string_view message) {
  MessageRequest r;
  r.owner = QApplication::activeWindow();
  r.caption = ApplicationTitle();
  r.text = BytesToDisplay(ErrorBoxText(message));
  r.icon = MessageIcon::Error;
  ShowMessageBox(r);
}

void ShowPlainMessage(const QString& text) {
  MessageRequest r;
  r.owner = QApplication::activeWindow();
  r.caption = ApplicationTitle();
  r.text = text;
  ShowMessageBox(r);
}

bool IsValidUtf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t cp;
    if (c < 0x80) { ++i; continue; }
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms and surrogates: E0 80 80 builds code point 0 from three bytes, below
    // 0x800, so it fails. Lead bytes C0, C1 and above F4 were already refused.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

QString BytesToDisplay(std::string_view bytes) {
  const auto size = static_cast<qsizetype>(bytes.size());
  // Invalid UTF-8 falls back to Latin-1, one character per byte: a lone E9 shows as 'é'.
  if (IsValidUtf8(bytes)) return QString::fromUtf8(bytes.data(), size);
  return QString::fromLatin1(bytes.data(), size);
}

// Always UTF-8, so the 'é' from a lone E9 comes back as C3 A9.
std::string DisplayToBytes(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace velmara
