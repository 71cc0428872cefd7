// The modeless "Find IP" dialog: its address field Edit1 is the program's current address, read
// by the locate command and the whois query and written by a double-click on a result row.
#pragma once

#include <QChar>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>

class QKeyEvent;

namespace velmara {

class TForm1 : public QWidget {
 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  QGroupBox* GroupBox1;
  QLabel* Label1;        // "IP Adress:"
  QLineEdit* Edit1;      // the current address: digits and dots as typed, never a space
  QPushButton* Button1;  // "OK", not the default button

  // The current address as bytes (Edit1's text).
  std::string CurrentAddress() const;

  // Shows the dialog (modeless); when it is open already, brings it to the front unchanged.
  void Show();

  void FormShow();                 // each time the dialog goes from hidden to shown
  void Edit1KeyPress(QChar& key);  // each delivered character; QChar() drops it
  void Edit1Change();              // after every change of Edit1's text
  void Button1Click();             // OK: frmMain->Button1Click(), then hide

  // The locale's decimal separator that Edit1 accepts besides "."; read at creation and again
  // when Qt reports a change of the system's locale settings.
  QChar DecimalSeparator() const { return decimalSeparator_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void ReadDecimalSeparator();
  // The characters that Edit1KeyPress lets through, each checked on its own as typed.
  QString FilteredCharacters(const QString& characters);

  QChar decimalSeparator_{'.'};
  bool placedOnce_ = false;
};

// The character a key press delivers to a text field, as the keyboard turns keys into
// characters: Enter gives CR, Escape 27, backspace 8, Ctrl+letter its control code (Ctrl+H is
// backspace). None for keys that only move or edit (Tab, arrows, Delete, Home, End, ...) and for
// Alt+key, a menu key.
std::optional<QChar> TypedCharacter(const QKeyEvent& event);

// The address dialog; created hidden by main() (and by tests) right after the main window.
extern TForm1* Form1;

}  // namespace velmara
