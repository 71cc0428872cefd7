/*
 * Implements the modeless Find IP dialog and a key-to-character translation shared with the main
 * window. Key presses and input-method commits on the address field are caught by eventFilter.
 * TypedCharacter turns a key press into the character it delivers, and FilterTypedCharacter then
 * keeps or drops each one; a dropped character brings up an "Invalid key" message. Every text
 * change then runs DropSpaces, and every non-spontaneous showing empties the field. OK runs the
 * owner's callback before the dialog hides.
 */
#include "main/ui/find_ip_dialog.h"

#include <QApplication>
#include <QEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QShowEvent>
#include <algorithm>
#include <limits>

#include "common/ui/display_text.h"
#include "common/ui/guard.h"
#include "common/ui/message_box.h"
#include "common/ui/window_placement.h"
#include "main/ui/program_look.h"

namespace velmara {

std::optional<QChar> TypedCharacter(const QKeyEvent& event) {
  const int key = event.key();
  const Qt::KeyboardModifiers modifiers = event.modifiers();
  // Alt is tested before the key switch, so Alt+Enter or Alt+Backspace also deliver nothing.
  if (modifiers & Qt::AltModifier) return std::nullopt;  // menu keys, not characters
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return QChar(u'\r');
    case Qt::Key_Escape: return QChar(27);
    case Qt::Key_Backspace: return QChar(8);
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
    case Qt::Key_PageDown: return std::nullopt;
    default: break;
  }
  // Ctrl+letter maps A to 1 through Z to 26; Ctrl+H gives Key_H - Key_A + 1 = 8, the same code as
  // backspace.
  if ((modifiers & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z)
    return QChar(static_cast<char16_t>(key - Qt::Key_A + 1));
  const QString text = event.text();
  // DEL (127) counts as no character, like a key with no text.
  if (text.isEmpty() || text.at(0) == QChar(127)) return std::nullopt;
  return text.at(0);
}

FindIpDialog::FindIpDialog(QWidget* parent, std::function<void()> onOk)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      onOk_(std::move(onOk)) {
  setWindowTitle(QStringLiteral("Find IP"));
  setFont(WindowFont());
  resize(167, 116);

  frame_ = new QGroupBox(this);
  frame_->setGeometry(4, 0, 161, 113);
  addressLabel_ = new QLabel(QStringLiteral("IP Adress:"), frame_);
  addressLabel_->move(19, 24);
  addressLabel_->adjustSize();
  addressEdit_ = new QLineEdit(frame_);
  addressEdit_->setGeometry(19, 43, 119, 21);
  addressEdit_->setMaxLength(std::numeric_limits<int>::max());
  okButton_ = new QPushButton(QStringLiteral("OK"), frame_);
  okButton_->setGeometry(40, 81, 74, 25);
  okButton_->setAutoDefault(false);
  okButton_->setDefault(false);
  frame_->setObjectName("GroupBox1");
  addressLabel_->setObjectName("Label1");
  addressEdit_->setObjectName("Edit1");
  okButton_->setObjectName("Button1");
  setTabOrder(addressEdit_, okButton_);
  addressEdit_->setFocus();

  addressEdit_->installEventFilter(this);
  connect(addressEdit_, &QLineEdit::textChanged, this,
          Guarded([this](const QString&) { DropSpaces(); }));
  connect(okButton_, &QPushButton::clicked, this, Guarded([this](bool) { Confirm(); }));
  ReadDecimalSeparator();
}

std::string FindIpDialog::CurrentAddress() const { return DisplayToBytes(addressEdit_->text()); }

void FindIpDialog::SetAddressText(const QString& text) { addressEdit_->setText(text); }

void FindIpDialog::Show() {
  if (isVisible()) {
    raise();
    activateWindow();
    return;
  }
  show();
  raise();
  activateWindow();
}

void FindIpDialog::FilterTypedCharacter(QChar& key) {
  // Only backspace, '.', digits and the locale's decimal separator pass. Enter (13), Escape (27)
  // and Ctrl+letter codes other than 8 get the message and are dropped like any other character.
  if (key.unicode() == 8 || key == u'.' || (key >= u'0' && key <= u'9') || key == decimalSeparator_)
    return;
  ShowPlainMessage(QStringLiteral("Invalid key"));
  key = QChar();
}

void FindIpDialog::DropSpaces() {
  QString text = addressEdit_->text();
  if (!text.contains(u' ')) return;
  const int caret = addressEdit_->cursorPosition();
  text.remove(u' ');
  // The handler runs once more because of this setText.
  addressEdit_->setText(text);  // runs this handler once more, which finds no space
  // The caret is clamped to the new length, not moved back by the spaces removed before it: "1
  // 2.3" with the caret at 5 becomes "12.3" with the caret at 4.
  addressEdit_->setCursorPosition(std::min(caret, static_cast<int>(text.size())));
}

// If onOk_ throws, hide() is not reached and the dialog stays open.
void FindIpDialog::Confirm() {
  if (onOk_) onOk_();
  hide();
}

QString FindIpDialog::FilteredCharacters(const QString& characters) {
  QString accepted;
  for (qsizetype i = 0; i < characters.size(); ++i) {
    QChar key = characters.at(i);
    // A character beyond 16 bits is one character, checked (and refused) once.
    if (key.isHighSurrogate() && i + 1 < characters.size() && characters.at(i + 1).isLowSurrogate())
      ++i;
    // A character is kept only when the guarded filter returned normally and left it non-null. A
    // high surrogate is never in the accepted set, so a character beyond 16 bits is always
    // refused.
    if (RunGuarded([&] { FilterTypedCharacter(key); }) && !key.isNull()) accepted += key;
  }
  return accepted;
}

bool FindIpDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == addressEdit_ && event->type() == QEvent::InputMethod) {
    // What an input method commits is typed text too: each character goes through the filter.
    auto* input = static_cast<QInputMethodEvent*>(event);
    const QString committed = input->commitString();
    if (committed.isEmpty()) return false;
    const QString accepted = FilteredCharacters(committed);
    if (accepted == committed) return false;
    // The rebuilt event keeps the preedit and replacement range, so only the committed text
    // changes. Sent to the field, it passes this filter again, where its commit string filters to
    // itself and goes through.
    QInputMethodEvent filtered(input->preeditString(), input->attributes());
    filtered.setCommitString(accepted, input->replacementStart(), input->replacementLength());
    QApplication::sendEvent(addressEdit_, &filtered);
    return true;
  }
  if (watched != addressEdit_ || event->type() != QEvent::KeyPress)
    return QWidget::eventFilter(watched, event);
  const auto* press = static_cast<QKeyEvent*>(event);
  const std::optional<QChar> typed = TypedCharacter(*press);
  if (!typed) {
    // Alt+key is a menu key: it delivers no character, so the field must not take its text.
    const QString text = press->text();
    // A printable Alt+key text is swallowed. Other presses without a character go on to the field.
    return (press->modifiers() & Qt::AltModifier) && !text.isEmpty() && text.at(0).isPrint();
  }
  // A press whose text is longer than one character and starts with the typed character has each
  // character checked. Only the accepted ones are inserted.
  if (press->text().size() > 1 && press->text().at(0) == *typed) {
    // A key that delivers several characters at once (a compose sequence): each one is checked.
    const QString accepted = FilteredCharacters(press->text());
    if (accepted == press->text()) return false;
    addressEdit_->insert(accepted);
    return true;
  }
  QChar key = *typed;
  // If the filter throws, the press is swallowed as though it had been refused.
  if (!RunGuarded([&] { FilterTypedCharacter(key); })) return true;
  if (key.isNull()) return true;
  if (key.unicode() == 8 && static_cast<QKeyEvent*>(event)->key() != Qt::Key_Backspace) {
    addressEdit_->backspace();  // Ctrl+H, which the field would not treat as backspace itself
    return true;
  }
  return false;
}

void FindIpDialog::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;  // a restore by the window system, not a showing
  if (!placedOnce_) {
    placedOnce_ = true;
    CentreOnPrimaryScreen(*this);
  }
  // Every showing starts with an empty field.
  RunGuarded([this] { addressEdit_->clear(); });
}

void FindIpDialog::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LocaleChange) ReadDecimalSeparator();
}

void FindIpDialog::ReadDecimalSeparator() {
  const QString separator = locale().decimalPoint();
  // An empty decimal point from the locale falls back to '.'.
  decimalSeparator_ = separator.isEmpty() ? QChar(u'.') : separator.at(0);
}

}  // namespace velmara
