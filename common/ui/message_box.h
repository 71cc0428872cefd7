// Every message box of both programs goes through this one seam, so that tests can answer a box
// without a modal loop: the application error box, the plain message box and question boxes.
#pragma once

#include <QString>
#include <functional>
#include <string_view>

class QWidget;

namespace velmara {

enum class MessageIcon { None, Error, Warning, Information, Question };
enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Yes, No };

struct MessageRequest {
  QWidget* owner = nullptr;  // nullptr: a box without an owner window
  QString caption;
  QString text;
  MessageIcon icon = MessageIcon::None;
  MessageButtons buttons = MessageButtons::Ok;
};

using MessageBoxHandler = std::function<MessageAnswer(const MessageRequest&)>;

// Replaces how boxes are shown (tests); an empty handler restores the real modal boxes.
void SetMessageBoxHandler(MessageBoxHandler handler);

// Shows a box and returns the user's answer.
MessageAnswer ShowMessageBox(const MessageRequest& request);

// The application title: set by the program (tolvek: "Quennet"), else the rule of the program's
// file name ("orvane").
QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

// The application error box: the message with the full-stop rule, the title as caption, the
// error icon and one OK button.
void ShowErrorBox(std::string_view message);

// A plain message: the text, one OK button, no icon, the title as caption.
void ShowPlainMessage(const QString& text);

}  // namespace velmara
