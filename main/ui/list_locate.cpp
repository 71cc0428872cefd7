#include "main/ui/list_locate.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <optional>
#include <utility>

#include "common/exception.h"
#include "common/file_names.h"
#include "common/ui/display_text.h"
#include "common/ui/guard.h"
#include "common/ui/message_box.h"
#include "main/core/locate.h"

namespace velmara {

namespace {

// 12,345: counts read the same whatever the user's language.
QString Count(std::size_t n) {
  QString digits = QString::number(n);
  for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char(','));
  return digits;
}

}  // namespace

ListLocate::ListLocate(ListWindow& window, QObject* parent)
    : QObject(parent),
      window_(window),
      nextTurn_(new QTimer(this)),
      statusTurn_(new QTimer(this)),
      statusShown_(std::make_unique<QElapsedTimer>()),
      nameTurn_(new QTimer(this)),
      geocoderTurn_(new QTimer(this)) {
  nextTurn_->setSingleShot(true);
  nextTurn_->setInterval(1);
  nextTurn_->setTimerType(Qt::PreciseTimer);
  connect(nextTurn_, &QTimer::timeout, this, [this] { LocateNext(); });
  statusTurn_->setSingleShot(true);
  connect(statusTurn_, &QTimer::timeout, this, [this] { ShowWaitingStatus(); });
  nameTurn_->setSingleShot(true);
  connect(nameTurn_, &QTimer::timeout, this, [this] { ScheduleNext(); });
  geocoderTurn_->setSingleShot(true);
  geocoderTurn_->setInterval(kGeocoderLookMs);
  connect(geocoderTurn_, &QTimer::timeout, this, [this] { ScheduleNext(); });
}

ListLocate::~ListLocate() {
  stopReading_ = true;
  if (reader_.joinable()) reader_.join();
  names_.reset();
  retired_.clear();
}

bool ListLocate::CarriesList(const QMimeData* data) {
  return data != nullptr && (data->hasUrls() || data->hasText() || data->hasHtml());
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
  // Locating waits for the map page (LocateOne looks, and MapCaughtUp goes on); reading need not.
  Locate(std::move(sources));
}

void ListLocate::MapCaughtUp() {
  if (running_) ScheduleNext();
}

void ListLocate::RowsChanged() {
  if (running_ || !endStatusShown_ || fillingName_) return;
  endStatusShown_ = false;
  statusTurn_->stop();
  waitingStatus_.clear();
  ShowStatus(QString());
}

void ListLocate::SetRunning(bool running) {
  if (running_ == running) return;
  running_ = running;
  if (running) endStatusShown_ = false;
  window_.ListRunningChanged(running);
}

void ListLocate::Locate(std::vector<ListSource> sources) {
  if (sources.empty()) return;
  SetRunning(true);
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
  const bool take = TakeReading(reading);
  reading_ = false;
  if (take && !stopRequested_) {
    if (!names_) {
      names_ = std::make_shared<Names>();
      const std::weak_ptr<Names> names = names_;
      names_->prefetch = std::make_unique<HostNamePrefetch>(
          window_.HostNameLookup(), [this, names](std::size_t index) {
            QMetaObject::invokeMethod(
                this, [this, names, index] { NameCame(names, index); }, Qt::QueuedConnection);
          });
    }
    for (ListAddress& address : reading.addresses) {
      names_->prefetch->Add(address.text);
      addresses_.push_back(std::move(address));
    }
  }
  if (!waitingLists_.empty() && !stopRequested_) {
    std::vector<ListSource> sources = std::move(waitingLists_.front());
    waitingLists_.pop_front();
    StartReading(std::move(sources));
  }
  ScheduleNext();
}

bool ListLocate::TakeReading(const AddressListReading& reading) {
  // Each source that gave nothing, or not all, says so; the others go on.
  for (const SourceProblem& problem : reading.problems) {
    MessageRequest box;
    box.owner = window_.ListOwner();
    box.caption = ApplicationTitle();
    box.text = BytesToDisplay(problem.message);
    box.icon = MessageIcon::Warning;
    ShowMessageBox(box);
  }
  if (stopReading_.load()) return false;
  if (reading.addresses.size() <= kAskAbove) return true;
  MessageRequest question;
  question.owner = window_.ListOwner();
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
  return ShowMessageBox(question) == MessageAnswer::Yes;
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
  // One box for a list: once it is stopping, the errors of its last statements go unshown.
  if (stopRequested_)
    window_.TakeMapStatementError();
  else
    MapStatementFailed();
  if (stopRequested_ || next_ >= addresses_.size()) {
    if (reading_) return false;
    // Every row is there (or the list has stopped): the status says so at once. The list ends
    // once its map statements have run: the view that shows it all comes last.
    ShowStatus(EndText(EndStatus(), names_ ? names_->waiting : 0, next_ > 0));
    if (window_.MapStatementsUnderWay() == 0) Finish();
    return false;
  }
  if (!window_.MapReady()) return false;  // MapCaughtUp goes on once the page has loaded
  // The embedded map service loads its place names as orvane starts: the list waits for them
  // here, not in a geocoder request that would hold up the window.
  if (!window_.GeocoderReady()) {
    // The seconds counted so far say that the wait goes on (it takes a second or two).
    if (!geocoderWait_.isValid()) geocoderWait_.start();
    ShowStatus(QStringLiteral("Waiting for the map service's place names (%1 s)")
                   .arg(static_cast<double>(geocoderWait_.elapsed()) / 1000.0, 0, 'f', 1),
               false);
    geocoderTurn_->start();
    return false;
  }
  // The map may lag behind a few statements; the next answered one schedules this again.
  if (window_.MapStatementsUnderWay() >= kStatementsAhead) return false;
  const ListAddress& address = addresses_[next_];
  ShowStatus(
      QStringLiteral("Locating %1 of %2: %3")
          .arg(Count(next_ + 1), Count(addresses_.size()), QString::fromStdString(address.text)),
      false);
  Names& names = *names_;
  const std::optional<HostNamePrefetch::Answer> name = names.prefetch->Take(next_);
  if (!name && WaitForName()) return false;  // its answer, or the wait's end, comes back here

  // The locate command's steps, but its marker and pan statements go to the page without waiting
  // for it: the window turns to the next address, or to the user, while the map draws.
  stepping_ = true;
  if (address.address.IsV6() && !ipv6Checked_) CheckIpv6Database();
  if (!networksOpened_) OpenNetworks();
  ListRow made;
  window_.QueueMapStatements(true);
  const bool located = RunGuarded([&] { made = window_.LocateListAddress(address, name); });
  window_.QueueMapStatements(false);
  if (located && networks_) window_.SetListNetwork(made.row, networks_->Lookup(address.text));
  stepping_ = false;
  ++next_;
  names.prefetch->MoveOnTo(next_);
  names.rowWaiting.push_back(located && !name ? made.row : -1);
  if (located && !name) ++names.waiting;
  if (located) {
    if (made.place) points_.push_back(*made.place);
    return true;
  }
  // The error box has been shown; the rest would most likely fail alike (no database, no
  // geocoder, no map), so the list ends here.
  Stop();
  return false;
}

bool ListLocate::WaitForName() {
  const auto started = names_->prefetch->StartedAt(next_);
  if (!started) return false;
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - *started)
                          .count();
  if (waited >= kNameWaitMs) return false;
  nameTurn_->start(static_cast<int>(kNameWaitMs - waited));
  return true;
}

void ListLocate::NameCame(const std::weak_ptr<Names>& came, std::size_t index) {
  const std::shared_ptr<Names> names = came.lock();
  if (!names) return;
  if (index < names->rowWaiting.size() && names->rowWaiting[index] >= 0) {
    if (const std::optional<HostNamePrefetch::Answer> answer = names->prefetch->Take(index)) {
      fillingName_ = true;
      window_.SetListHostName(names->rowWaiting[index], *answer);
      fillingName_ = false;
      names->rowWaiting[index] = -1;
      --names->waiting;
      // After the list's end its status counts the names still to come.
      if (!running_ && endStatusShown_ && !retired_.empty() && names == retired_.back())
        ShowStatus(EndText(lastEnd_, names->waiting, lastMadeRows_), names->waiting == 0);
    }
  }
  if (names == names_ && running_) ScheduleNext();
}

void ListLocate::CheckIpv6Database() {
  ipv6Checked_ = true;
  const std::string problem = Ipv6DatabaseProblem();
  if (problem.empty()) return;
  WarnOfData(problem, QStringLiteral("The list's IPv6 addresses are listed without a place."));
}

void ListLocate::WarnOfData(const std::string& problem, const QString& consequence) {
  MessageRequest box;
  box.owner = window_.ListOwner();
  box.caption = ApplicationTitle();
  // A sentence of its own: an open error's reason comes without its full stop.
  box.text = BytesToDisplay(problem) + (problem.ends_with('.') ? "" : ".") + QStringLiteral("\n") +
             consequence;
  box.icon = MessageIcon::Warning;
  ShowMessageBox(box);
}

void ListLocate::OpenNetworks() {
  networksOpened_ = true;
  std::string problem;
  try {
    networks_.emplace(kAsnDatabaseFileName);
    return;
  } catch (const Exception& error) {
    problem = error.message();
  }
  if (networksProblemSaid_) return;
  networksProblemSaid_ = true;
  WarnOfData(problem, QStringLiteral("The list's addresses are listed without their networks."));
}

bool ListLocate::MapStatementFailed() {
  const std::string error = window_.TakeMapStatementError();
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
  // The rows made still get their names; no other address is asked about.
  if (names_) names_->prefetch->AskOnlyFirst(next_ + (stepping_ ? 1 : 0));
  if (!stepping_) ScheduleNext();
}

QString ListLocate::EndStatus() const {
  const std::size_t located = next_;
  const std::size_t total = addresses_.size();
  if (total == 0 && !stopRequested_) return QStringLiteral("No IPv4 or IPv6 address found");
  if (stopRequested_ && located < total)
    return QStringLiteral("Stopped after %1 of %2").arg(Count(located), Count(total));
  return QStringLiteral("Located %1 of %2").arg(Count(located), Count(total));
}

QString ListLocate::EndText(const QString& end, std::size_t names, bool madeRows) const {
  QString text = end;
  if (names > 0) text += QStringLiteral("; host names to come: %1").arg(Count(names));
  if (madeRows && !endHint_.isEmpty()) text += QStringLiteral(" - ") + endHint_;
  return text;
}

void ListLocate::Finish() {
  // A list of one ends like the dialog's OK, on its own place; a longer one shows all its places.
  if (next_ > 1) RunGuarded([&] { window_.ShowPlaces(points_); });
  lastEnd_ = EndStatus();
  lastMadeRows_ = next_ > 0;
  endStatusShown_ = true;
  RetireNames();
  addresses_.clear();
  points_.clear();
  next_ = 0;
  stopRequested_ = false;
  ipv6Checked_ = false;
  geocoderWait_.invalidate();
  networks_.reset();
  networksOpened_ = false;
  SetRunning(false);
}

void ListLocate::RetireNames() {
  // Lookups under way cannot be called back; their threads end on their own and are joined when
  // the window closes, so the window never waits for a slow resolver here. The rows made still
  // get their names.
  std::erase_if(retired_, [](const std::shared_ptr<Names>& names) {
    return names->waiting == 0 && names->prefetch->Idle();
  });
  if (!names_) return;
  names_->prefetch->AskOnlyFirst(next_);
  retired_.push_back(std::move(names_));
}

void ListLocate::ShowStatus(const QString& text, bool now) {
  // Each new text repaints the window at once (the status bar's own rule): the address under way
  // shows every kStatusEveryMs, the last one asked for at the end of each wait.
  if (!now && statusShown_->isValid() && statusShown_->elapsed() < kStatusEveryMs) {
    waitingStatus_ = text;
    if (!statusTurn_->isActive())
      statusTurn_->start(static_cast<int>(kStatusEveryMs - statusShown_->elapsed()));
    return;
  }
  statusTurn_->stop();
  waitingStatus_.clear();
  if (text == shownStatus_) return;
  shownStatus_ = text;
  statusShown_->start();
  window_.ShowListStatus(text);
}

void ListLocate::ShowWaitingStatus() {
  if (waitingStatus_.isEmpty()) return;
  ShowStatus(std::exchange(waitingStatus_, QString()));
}

}  // namespace velmara
