#include "main/ui/find_ip_dialog.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>
#include <limits>

#include "common/ui/display_text.h"
#include "common/ui/guard.h"
#include "common/ui/message_box.h"
#include "main/ui/frm_main.h"

namespace velmara {

TForm1* Form1 = nullptr;

std::optional<QChar> TypedCharacter(const QKeyEvent& event) {
  const int key = event.key();
  const Qt::KeyboardModifiers modifiers = event.modifiers();
  if (modifiers & Qt::AltModifier) return std::nullopt;  // menu keys, not characters
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return QChar(u'\r');
    case Qt::Key_Escape:
      return QChar(27);
    case Qt::Key_Backspace:
      return QChar(8);
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Delete:
    case Qt::Key_Insert:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      return std::nullopt;
    default:
      break;
  }
  if ((modifiers & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z)
    return QChar(static_cast<char16_t>(key - Qt::Key_A + 1));
  const QString text = event.text();
  if (text.isEmpty() || text.at(0) == QChar(127)) return std::nullopt;
  return text.at(0);
}

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
  setWindowTitle(QStringLiteral("Find IP"));
  setFont(WindowFont());
  resize(167, 116);

  GroupBox1 = new QGroupBox(this);
  GroupBox1->setGeometry(4, 0, 161, 113);
  Label1 = new QLabel(QStringLiteral("IP Adress:"), GroupBox1);
  Label1->move(19, 24);
  Label1->adjustSize();
  Edit1 = new QLineEdit(GroupBox1);
  Edit1->setGeometry(19, 43, 119, 21);
  Edit1->setMaxLength(std::numeric_limits<int>::max());
  Button1 = new QPushButton(QStringLiteral("OK"), GroupBox1);
  Button1->setGeometry(40, 81, 74, 25);
  Button1->setAutoDefault(false);
  Button1->setDefault(false);
  setTabOrder(Edit1, Button1);
  Edit1->setFocus();

  Edit1->installEventFilter(this);
  connect(Edit1, &QLineEdit::textChanged, this, Guarded([this](const QString&) { Edit1Change(); }));
  connect(Button1, &QPushButton::clicked, this, Guarded([this](bool) { Button1Click(); }));
  ReadDecimalSeparator();
}

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
}

std::string TForm1::CurrentAddress() const { return DisplayToBytes(Edit1->text()); }

void TForm1::Show() {
  if (isVisible()) {
    raise();
    activateWindow();
    return;
  }
  show();
  raise();
  activateWindow();
}

void TForm1::FormShow() { Edit1->clear(); }

void TForm1::Edit1KeyPress(QChar& key) {
  if (key.unicode() == 8 || key == u'.' || (key >= u'0' && key <= u'9') || key == decimalSeparator_)
    return;
  ShowPlainMessage(QStringLiteral("Invalid key"));
  key = QChar();
}

void TForm1::Edit1Change() {
  QString text = Edit1->text();
  if (!text.contains(u' ')) return;
  const int caret = Edit1->cursorPosition();
  text.remove(u' ');
  Edit1->setText(text);  // runs this handler once more, which finds no space
  Edit1->setCursorPosition(std::min(caret, static_cast<int>(text.size())));
}

void TForm1::Button1Click() {
  frmMain->Button1Click();
  hide();
}

QString TForm1::FilteredCharacters(const QString& characters) {
  QString accepted;
  for (qsizetype i = 0; i < characters.size(); ++i) {
    QChar key = characters.at(i);
    // A character beyond 16 bits is one character, checked (and refused) once.
    if (key.isHighSurrogate() && i + 1 < characters.size() && characters.at(i + 1).isLowSurrogate())
      ++i;
    if (RunGuarded([&] { Edit1KeyPress(key); }) && !key.isNull()) accepted += key;
  }
  return accepted;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Edit1 && event->type() == QEvent::InputMethod) {
    // What an input method commits is typed text too: each character goes through the filter.
    auto* input = static_cast<QInputMethodEvent*>(event);
    const QString committed = input->commitString();
    if (committed.isEmpty()) return false;
    const QString accepted = FilteredCharacters(committed);
    if (accepted == committed) return false;
    QInputMethodEvent filtered(input->preeditString(), input->attributes());
    filtered.setCommitString(accepted, input->replacementStart(), input->replacementLength());
    QApplication::sendEvent(Edit1, &filtered);
    return true;
  }
  if (watched != Edit1 || event->type() != QEvent::KeyPress)
    return QWidget::eventFilter(watched, event);
  const auto* press = static_cast<QKeyEvent*>(event);
  const std::optional<QChar> typed = TypedCharacter(*press);
  if (!typed) {
    // Alt+key is a menu key: it delivers no character, so the field must not take its text.
    const QString text = press->text();
    return (press->modifiers() & Qt::AltModifier) && !text.isEmpty() && text.at(0).isPrint();
  }
  if (press->text().size() > 1 && press->text().at(0) == *typed) {
    // A key that delivers several characters at once (a compose sequence): each one is checked.
    const QString accepted = FilteredCharacters(press->text());
    if (accepted == press->text()) return false;
    Edit1->insert(accepted);
    return true;
  }
  QChar key = *typed;
  if (!RunGuarded([&] { Edit1KeyPress(key); })) return true;
  if (key.isNull()) return true;
  if (key.unicode() == 8 && static_cast<QKeyEvent*>(event)->key() != Qt::Key_Backspace) {
    Edit1->backspace();  // Ctrl+H, which the field would not treat as backspace itself
    return true;
  }
  return false;
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;  // a restore by the window system, not a showing
  if (!placedOnce_) {
    placedOnce_ = true;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect desk = screen->availableGeometry();
      move(desk.center().x() - width() / 2, desk.center().y() - height() / 2);
    }
  }
  RunGuarded([this] { FormShow(); });
}

void TForm1::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LocaleChange) ReadDecimalSeparator();
}

void TForm1::ReadDecimalSeparator() {
  const QString separator = locale().decimalPoint();
  decimalSeparator_ = separator.isEmpty() ? QChar(u'.') : separator.at(0);
}

}  // namespace velmara
