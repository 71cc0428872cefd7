/*
 * Sends every message box through one replaceable handler, falling back to a real modal
 * QMessageBox, and builds the error box and the plain box on top of it. ShowErrorBox and
 * ShowPlainMessage fill a MessageRequest with the active window as owner and ApplicationTitle as
 * caption, then call ShowMessageBox, which asks the handler first. The handler and the title
 * override are function-local statics shared by every call, so setting either changes each box
 * shown afterwards.
 */
#include "common/ui/message_box.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMessageBox>
#include <QPushButton>

#include "common/app_title.h"
#include "common/ui/display_text.h"

namespace velmara {

namespace {

// Created on first use; an empty std::function here means the real boxes are shown.
MessageBoxHandler& Handler() {
  static MessageBoxHandler handler;
  return handler;
}

QString& TitleOverride() {
  static QString title;
  return title;
}

// A question box answers only through its buttons: Escape and the close box do nothing, as with
// a Yes/No box that has no Cancel button.
class AnswerOnlyByButtons : public QObject {
 public:
  using QObject::QObject;

 protected:
  // Swallows the Close event and the Cancel key (Escape), so exec() returns only through Yes or
  // No; every other event passes on to the box.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Close) {
      event->ignore();
      return true;
    }
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel))
      return true;
    return false;
  }
};

MessageAnswer ShowRealBox(const MessageRequest& r) {
  QMessageBox box(r.owner);
  box.setWindowTitle(r.caption);
  box.setText(r.text);
  box.setTextFormat(Qt::PlainText);
  switch (r.icon) {
    case MessageIcon::None:
      box.setIcon(QMessageBox::NoIcon);
      break;
    case MessageIcon::Error:
      box.setIcon(QMessageBox::Critical);
      break;
    case MessageIcon::Warning:
      box.setIcon(QMessageBox::Warning);
      break;
    case MessageIcon::Information:
      box.setIcon(QMessageBox::Information);
      break;
    case MessageIcon::Question:
      box.setIcon(QMessageBox::Question);
      break;
  }
  if (r.buttons == MessageButtons::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    // Stays on the stack until exec() returns, which is as long as the box runs and needs the
    // filter.
    AnswerOnlyByButtons answerOnlyByButtons;
    box.installEventFilter(&answerOnlyByButtons);
    return box.exec() == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
  }
  box.setStandardButtons(QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
  box.exec();
  // An OK box answers Ok however it was closed: by the button, by Escape or by the close box.
  return MessageAnswer::Ok;
}

}  // namespace

void SetMessageBoxHandler(MessageBoxHandler handler) { Handler() = std::move(handler); }

MessageAnswer ShowMessageBox(const MessageRequest& request) {
  if (Handler()) return Handler()(request);
  return ShowRealBox(request);
}

QString ApplicationTitle() {
  if (!TitleOverride().isEmpty()) return TitleOverride();
  // With no override set, the title comes from the executable's path, passed in the local 8-bit
  // encoding and read back the same way.
  const QByteArray path = QCoreApplication::applicationFilePath().toLocal8Bit();
  return QString::fromLocal8Bit(ApplicationTitleFor(
      std::string_view(path.constData(), static_cast<std::size_t>(path.size()))));
}

void SetApplicationTitle(const QString& title) { TitleOverride() = title; }

void ShowErrorBox(std::string_view message) {
  MessageRequest r;
  r.owner = QApplication::activeWindow();
  r.caption = ApplicationTitle();
  // ErrorBoxText shapes the message bytes; BytesToDisplay then shows them as UTF-8 when valid,
  // else as Latin-1.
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

}  // namespace velmara
