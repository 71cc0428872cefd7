// The modeless "Find IP" dialog: its address field holds the program's current address, read by
// the locate command and the whois query and written by a double-click on a result row. The
// dialog only takes the address; what OK does is the owner's, given as a callback.
#pragma once

#include <QChar>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

class QKeyEvent;

namespace velmara {

class FindIpDialog : public QWidget {
 public:
  // onOk runs when OK is clicked; the dialog hides once it has returned. When it raises, the
  // error reaches the error box and the dialog stays open.
  FindIpDialog(QWidget* parent, std::function<void()> onOk);

  // The current address as bytes (the address field's text).
  std::string CurrentAddress() const;
  // Writes the address field (spaces are dropped as from any other change).
  void SetAddressText(const QString& text);

  // Shows the dialog (modeless); when it is open already, brings it to the front unchanged.
  void Show();

  // The locale's decimal separator that the address field accepts besides "."; read at creation
  // and again when the system's locale settings change.
  QChar DecimalSeparator() const { return decimalSeparator_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void FilterTypedCharacter(QChar& key);  // each delivered character; QChar() drops it
  void DropSpaces();                      // after every change of the address field's text
  void Confirm();                         // OK: the owner's command, then hide
  void ReadDecimalSeparator();
  // The characters that FilterTypedCharacter lets through, each checked on its own as typed.
  QString FilteredCharacters(const QString& characters);

  std::function<void()> onOk_;
  QGroupBox* frame_;
  QLabel* addressLabel_;    // "IP Adress:"
  QLineEdit* addressEdit_;  // the current address: digits and dots as typed, never a space
  QPushButton* okButton_;   // "OK", not the default button
  QChar decimalSeparator_{'.'};
  bool placedOnce_ = false;
};

// The character a key press delivers to a text field, as the keyboard turns keys into
// characters: Enter gives CR, Escape 27, backspace 8, Ctrl+letter its control code (Ctrl+H is
// backspace). None for keys that only move or edit (Tab, arrows, Delete, Home, End, ...) and for
// Alt+key, a menu key.
std::optional<QChar> TypedCharacter(const QKeyEvent& event);

}  // namespace velmara
