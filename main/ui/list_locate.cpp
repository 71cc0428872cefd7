#include "main/ui/list_locate.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QMimeData>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>
#include <optional>
#include <utility>

#include "common/text_bytes.h"
#include "common/ui/display_text.h"
#include "common/ui/guard.h"
#include "common/ui/message_box.h"
#include "main/core/map_page.h"
#include "main/ui/browser_bridge.h"
#include "main/ui/main_window.h"
#include "main/ui/map_view.h"
#include "main/ui/result_list_view.h"

namespace velmara {

namespace {

// 12,345: counts read the same whatever the user's language.
QString Count(std::size_t n) {
  QString digits = QString::number(n);
  for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char(','));
  return digits;
}

bool CarriesList(const QMimeData* data) {
  return data != nullptr && (data->hasUrls() || data->hasText() || data->hasHtml());
}

}  // namespace

ListLocate::ListLocate(MainWindow& window)
    : QObject(&window), window_(window), nextTurn_(new QTimer(this)) {
  nextTurn_->setSingleShot(true);
  nextTurn_->setInterval(1);
  nextTurn_->setTimerType(Qt::PreciseTimer);
  connect(nextTurn_, &QTimer::timeout, this, [this] { LocateNext(); });
  window_.setAcceptDrops(true);
  // Drops anywhere on the window, the map included (whose browser would otherwise open a dropped
  // file in place of the map page), and Escape, wherever the window's focus is.
  qApp->installEventFilter(this);
  window_.mapView().SetOnQueuedStatementDone([this] {
    if (running_) ScheduleNext();
  });
}

ListLocate::~ListLocate() {
  stopReading_ = true;
  if (reader_.joinable()) reader_.join();
  if (prefetch_) prefetch_->Stop();
  prefetch_.reset();
  retired_.clear();
}

std::vector<ListSource> ListLocate::SourcesOf(const QMimeData& data, const std::string& textName) {
  std::vector<ListSource> sources;
  if (data.hasUrls()) {
    for (const QUrl& url : data.urls()) {
      if (!url.isLocalFile()) {
        sources.clear();
        break;
      }
      // The name as the file system spells it, which need not be UTF-8.
      sources.push_back(ListSource::File(QFile::encodeName(url.toLocalFile()).toStdString()));
    }
    if (!sources.empty()) return sources;
  }
  if (data.hasText()) {
    sources.push_back(ListSource::Text(textName, data.text().toStdString()));
  } else if (data.hasHtml()) {
    sources.push_back(ListSource::Text(textName, data.html().toStdString()));
  }
  return sources;
}

void ListLocate::LocateOnceMapReady(std::vector<ListSource> sources) {
  // Locating waits for the map page (LocateNext looks); reading need not.
  if (!window_.mapView().PageLoaded()) {
    connect(
        window_.mapView().page(), &QWebEnginePage::loadFinished, this, [this] { ScheduleNext(); },
        Qt::SingleShotConnection);
  }
  Locate(std::move(sources));
}

void ListLocate::Locate(std::vector<ListSource> sources) {
  if (sources.empty()) return;
  running_ = true;
  if (reading_) {
    waitingLists_.push_back(std::move(sources));
    return;
  }
  StartReading(std::move(sources));
}

void ListLocate::PasteFromClipboard() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!CarriesList(data)) return;
  Locate(SourcesOf(*data, "the clipboard"));
}

void ListLocate::StartReading(std::vector<ListSource> sources) {
  reading_ = true;
  stopReading_ = false;
  ShowStatus(QStringLiteral("Reading %1").arg(BytesToDisplay(sources.front().name)));
  reader_ = std::thread([this, sources = std::move(sources)] {
    auto reading = std::make_shared<AddressListReading>(
        ReadAddressList(sources, stopReading_, [this](const ReadProgress& progress) {
          QString text = QStringLiteral("Reading %1").arg(BytesToDisplay(progress.name));
          if (progress.bytesRead > 0)
            text += QStringLiteral(": %1 MB").arg(Count(progress.bytesRead >> 20));
          QMetaObject::invokeMethod(
              this, [this, text] { ShowStatus(text); }, Qt::QueuedConnection);
        }));
    QMetaObject::invokeMethod(
        this, [this, reading] { ReadingDone(std::move(*reading)); }, Qt::QueuedConnection);
  });
}

void ListLocate::ReadingDone(AddressListReading reading) {
  if (reader_.joinable()) reader_.join();
  // reading_ stays set while the boxes below wait for the user: the list must not end meanwhile.
  const bool stopped = stopReading_.load();
  // Each source that gave nothing, or not all, says so; the others go on.
  for (const SourceProblem& problem : reading.problems) {
    MessageRequest box;
    box.owner = &window_;
    box.caption = ApplicationTitle();
    box.text = BytesToDisplay(problem.message);
    box.icon = MessageIcon::Warning;
    ShowMessageBox(box);
  }
  bool take = !stopped;
  if (take && reading.addresses.size() > kAskAbove) {
    MessageRequest question;
    question.owner = &window_;
    question.caption = ApplicationTitle();
    question.icon = MessageIcon::Question;
    question.buttons = MessageButtons::YesNo;
    question.text =
        reading.full
            ? QStringLiteral(
                  "The list holds more than %1 addresses; only the first %1 were read. "
                  "Locate them, one after another?")
                  .arg(Count(reading.addresses.size()))
            : QStringLiteral("The list holds %1 addresses. Locate them all, one after another?")
                  .arg(Count(reading.addresses.size()));
    take = ShowMessageBox(question) == MessageAnswer::Yes;
  }
  reading_ = false;
  if (take && !stopRequested_) {
    if (!prefetch_) {
      prefetch_ = std::make_unique<HostNamePrefetch>(window_.reverseLookup(), [this](std::size_t) {
        QMetaObject::invokeMethod(
            this, [this] { ScheduleNext(); }, Qt::QueuedConnection);
      });
    }
    for (ListAddress& address : reading.addresses) {
      prefetch_->Add(address.text);
      addresses_.push_back(std::move(address.text));
    }
  }
  if (!waitingLists_.empty() && !stopRequested_) {
    std::vector<ListSource> sources = std::move(waitingLists_.front());
    waitingLists_.pop_front();
    StartReading(std::move(sources));
  }
  ScheduleNext();
}

void ListLocate::ScheduleNext() {
  if (scheduled_) return;
  scheduled_ = true;
  // A timer, not a posted call: posted calls that post the next one are all handled before the
  // keyboard and the mouse get their turn, which would freeze the window for the whole list.
  nextTurn_->start();
}

void ListLocate::LocateNext() {
  scheduled_ = false;
  // An address's map statements let the event loop run while they wait: the next address must
  // not start inside them, nor inside those of a locate command that the user started meanwhile.
  if (stepping_ || !running_) return;
  if (window_.LocateUnderWay()) {
    QTimer::singleShot(kBusyRetryMs, this, [this] { ScheduleNext(); });
    return;
  }
  // Addresses one after another for a short slice of time, then the window's turn: it repaints
  // once for the slice, and the keyboard and the mouse are answered.
  QElapsedTimer slice;
  slice.start();
  while (LocateOne()) {
    if (slice.elapsed() >= kSliceMs) {
      ScheduleNext();
      return;
    }
  }
}

bool ListLocate::LocateOne() {
  MapView& map = window_.mapView();
  // One box for a list: once it is stopping, the errors of its last statements go unshown.
  if (stopRequested_)
    map.TakeQueuedError();
  else
    MapStatementFailed();
  if (stopRequested_ || next_ >= addresses_.size()) {
    // The list ends once its map statements have run: the view that shows it all comes last.
    if (!reading_ && map.statementsUnderWay() == 0) Finish();
    return false;
  }
  if (!map.PageLoaded()) return false;  // LocateOnceMapReady goes on when it has loaded
  // The map may lag behind a few statements; the next answered one schedules this again.
  if (map.statementsUnderWay() >= kStatementsAhead) return false;
  const std::string& address = addresses_[next_];
  const QString status =
      QStringLiteral("Locating %1 of %2: %3")
          .arg(Count(next_ + 1), Count(addresses_.size()), QString::fromStdString(address));
  ShowStatus(status);
  std::optional<std::optional<std::string>> name = prefetch_->Take(next_);
  if (!name) return false;  // its lookup's answer schedules the next turn

  stepping_ = true;
  // The locate command's steps, but its marker and pan statements go to the page without waiting
  // for it: the window turns to the next address, or to the user, while the map draws.
  map.SetQueued(true);
  const bool located =
      RunGuarded([&] { window_.LocateAddress(address, [&name](const IpAddress&) { return *name; }); });
  map.SetQueued(false);
  stepping_ = false;
  ++next_;
  if (located) {
    const std::string latitude(Trim(window_.latitude()));
    const std::string longitude(Trim(window_.longitude()));
    if (IsPlainDecimal(latitude) && IsPlainDecimal(longitude))
      points_.push_back({std::stod(latitude), std::stod(longitude)});
    return true;
  }
  // The error box has been shown; the rest would most likely fail alike (no database, no
  // geocoder, no map), so the list ends here.
  Stop();
  return false;
}

bool ListLocate::MapStatementFailed() {
  const std::string error = window_.mapView().TakeQueuedError();
  if (error.empty()) return false;
  Stop();  // before the box: the list must not go on while the box waits
  ShowErrorBox(error);
  return true;
}

void ListLocate::Stop() {
  if (!running_) return;
  stopRequested_ = true;
  stopReading_ = true;
  waitingLists_.clear();
  if (prefetch_) prefetch_->Stop();
  if (!stepping_) ScheduleNext();
}

void ListLocate::Finish() {
  const std::size_t located = next_;
  const std::size_t total = addresses_.size();
  const bool stopped = stopRequested_;
  // A list of one ends like the dialog's OK, on its own place; a longer one shows all its places.
  if (located > 1) {
    const MapView& map = window_.mapView();
    if (const auto view =
            FitPoints(points_, map.width(), map.height() - 4 * MapView::kBorderHeight))
      RunGuarded([&] { RunMapScript(&window_.mapView(), SetCenterStatement(*view)); });
  }
  if (total == 0 && !stopped) {
    ShowStatus(QStringLiteral("No IPv4 address found"));
  } else if (stopped && located < total) {
    ShowStatus(QStringLiteral("Stopped after %1 of %2").arg(Count(located), Count(total)));
  } else {
    ShowStatus(QStringLiteral("Located %1 of %2").arg(Count(located), Count(total)));
  }
  RetirePrefetch();
  addresses_.clear();
  points_.clear();
  next_ = 0;
  stopRequested_ = false;
  running_ = false;
}

void ListLocate::RetirePrefetch() {
  // Lookups under way cannot be called back; their threads end on their own and are joined when
  // the window closes, so the window never waits for a slow resolver here.
  std::erase_if(retired_, [](const auto& prefetch) { return prefetch->Idle(); });
  if (prefetch_) {
    prefetch_->Stop();
    retired_.push_back(std::move(prefetch_));
  }
}

void ListLocate::ShowStatus(const QString& text) { window_.statusBar()->showMessage(text); }

bool ListLocate::InWindow(QObject* watched) const {
  auto* widget = qobject_cast<QWidget*>(watched);
  return widget != nullptr && widget->window() == &window_;
}

bool ListLocate::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      if (watched == &window_.resultListView() && key->matches(QKeySequence::Paste)) {
        if (event->type() == QEvent::KeyPress) RunGuarded([this] { PasteFromClipboard(); });
        event->accept();
        return true;
      }
      if (running_ && key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier &&
          InWindow(watched)) {
        if (event->type() == QEvent::KeyPress) Stop();
        event->accept();
        return true;
      }
      return false;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      if (!InWindow(watched)) return false;
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (CarriesList(drag->mimeData()))
        drag->acceptProposedAction();
      else
        drag->ignore();
      return true;
    }
    case QEvent::Drop: {
      if (!InWindow(watched)) return false;
      auto* drop = static_cast<QDropEvent*>(event);
      if (!CarriesList(drop->mimeData())) {
        drop->ignore();
        return true;
      }
      drop->acceptProposedAction();
      const std::vector<ListSource> sources = SourcesOf(*drop->mimeData(), "the dropped text");
      RunGuarded([&] { Locate(sources); });
      return true;
    }
    default: return false;
  }
}

}  // namespace velmara
