#include "main/ui/whois_pane.h"

#include <QEvent>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <optional>
#include <string>

#include "common/text_bytes.h"
#include "common/ui/display_text.h"
#include "common/ui/guard.h"
#include "main/ui/find_ip_dialog.h"

namespace velmara {

namespace {

// Runs a function for each character typed into a widget; the character still reaches it.
// Escape is the widget's own: a shortcut of the window never takes it first.
class TypedCharacterHook : public QObject {
 public:
  TypedCharacterHook(QObject* target, std::function<void(QChar)> hook)
      : QObject(target), hook_(std::move(hook)) {
    target->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ShortcutOverride) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) key->accept();
      return false;
    }
    if (event->type() != QEvent::KeyPress) return false;
    const std::optional<QChar> typed = TypedCharacter(*static_cast<QKeyEvent*>(event));
    if (!typed) return false;
    // A handler that raised has had its say: the character goes no further.
    return !RunGuarded([&] { hook_(*typed); });
  }

 private:
  std::function<void(QChar)> hook_;
};

}  // namespace

WhoisPane::WhoisPane(QWidget* parent, std::function<void()> onServerChanged,
                     std::function<void()> onEscape)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  whoisReply_ = new QPlainTextEdit(this);
  whoisReply_->setObjectName("Memo1");
  whoisReply_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  whoisReply_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Text dropped here is a list for the window, not an edit of the reply.
  whoisReply_->setAcceptDrops(false);
  whoisReply_->viewport()->setAcceptDrops(false);
  layout->addWidget(whoisReply_);

  whoisServer_ = new QComboBox(this);
  whoisServer_->setObjectName("ComboBoxEx1");
  whoisServer_->setEditable(true);
  whoisServer_->setInsertPolicy(QComboBox::NoInsert);
  // The server is queried as typed, each keystroke against the partly typed name: the box never
  // fills in the rest of a listed name.
  whoisServer_->setCompleter(nullptr);
  whoisServer_->setFixedHeight(kServerBoxHeight);
  whoisServer_->addItems({"whois.ripe.net", "whois.arin.net"});
  whoisServer_->setCurrentIndex(1);
  layout->addWidget(whoisServer_);

  connect(whoisServer_, &QComboBox::editTextChanged, this,
          Guarded([onServerChanged](const QString&) { onServerChanged(); }));
  new TypedCharacterHook(whoisReply_, [onEscape](QChar key) {
    if (key == QChar(27)) onEscape();
  });
}

void WhoisPane::Query(std::string_view address) {
  whoisReply_->clear();
  whoisClient_.setHost(DisplayToBytes(whoisServer_->currentText()));
  std::string reply;
  try {
    reply = whoisClient_.WhoIs(std::string(Trim(address)));
  } catch (const WhoisTimedOut& timedOut) {
    // What arrived before the time limit stays in the pane, as after a read error; then the
    // time-out is reported.
    ShowReply(timedOut.received());
    throw;
  }
  ShowReply(reply);
}

void WhoisPane::ShowReply(const std::string& reply) {
  // Plain text only: a reply is never read as markup.
  whoisReply_->setPlainText(BytesToDisplay(WithCrLfLineEnds(reply)));
}

}  // namespace velmara
