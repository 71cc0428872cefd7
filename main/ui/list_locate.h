// Locating a whole list: the addresses of the command line's arguments and files, of a text
// pasted into the result list (Ctrl+V, Shift+Insert) or of text or text files dropped on the
// window. The texts are read on a thread of their own; each address found is located once, in
// the texts' order, by the locate command's own steps, for a few milliseconds at a time, so the
// window repaints and answers many times a second. Host names are asked ahead, several at
// once, so that each row finds its name ready. The status bar says how far the list has come;
// Escape stops it after the address under way. Afterwards the map shows all of the list's
// markers. It never changes what the "Find IP" dialog's single locate does.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "main/core/address_list_reader.h"
#include "main/core/host_name_prefetch.h"
#include "main/core/map_fit.h"

class QMimeData;
class QTimer;

namespace velmara {

class MainWindow;

class ListLocate : public QObject {
 public:
  // More addresses than this in one list ask the user once whether to go on.
  static constexpr std::size_t kAskAbove = 10000;
  // How many map statements may wait for the page before the next address starts: the map may
  // lag some 16 addresses (three statements each) behind the list, never more.
  static constexpr int kStatementsAhead = 48;
  // How long a list locates addresses one after another before the window gets its turn.
  static constexpr int kSliceMs = 10;
  // How soon a list looks again when its turn came while a locate command of the user's was
  // under way.
  static constexpr int kBusyRetryMs = 20;

  explicit ListLocate(MainWindow& window);
  ~ListLocate() override;

  // The command line's list: read at once, located once the window has its map page.
  void LocateOnceMapReady(std::vector<ListSource> sources);
  // A pasted or dropped list: read and located at once, after any list under way.
  void Locate(std::vector<ListSource> sources);
  // The clipboard's text (or the files copied to it) as a list.
  void PasteFromClipboard();
  // Escape: reading stops, and locating stops after the address under way.
  void Stop();

  // Whether a list is being read or located.
  bool Running() const { return running_; }
  // The lists dropped or pasted: local files as files, else the text (or HTML) as text.
  static std::vector<ListSource> SourcesOf(const QMimeData& data, const std::string& textName);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void StartReading(std::vector<ListSource> sources);
  void ReadingDone(AddressListReading reading);
  void ScheduleNext();
  void LocateNext();
  // The next address, by the locate command's steps; false when it cannot be located now (it
  // waits for its host name or the map, or the list has ended or stopped).
  bool LocateOne();
  void Finish();
  void ShowStatus(const QString& text);
  // Shows the first error of the list's map statements and stops the list; false when none.
  bool MapStatementFailed();
  void RetirePrefetch();
  bool InWindow(QObject* watched) const;

  MainWindow& window_;
  QTimer* nextTurn_;  // the next address's turn of the event loop
  bool running_ = false;
  // The status bar says how the last list ended: the next change of the rows takes it away.
  bool endStatusShown_ = false;

  // Reading: one list at a time; lists that come meanwhile wait their turn.
  std::thread reader_;
  std::atomic<bool> stopReading_{false};
  bool reading_ = false;
  std::deque<std::vector<ListSource>> waitingLists_;

  // Locating: the run's addresses in order, their host names asked ahead.
  std::vector<std::string> addresses_;
  std::unique_ptr<HostNamePrefetch> prefetch_;
  std::vector<std::unique_ptr<HostNamePrefetch>> retired_;  // lookups still under way
  std::size_t next_ = 0;
  bool stepping_ = false;
  bool scheduled_ = false;
  bool stopRequested_ = false;
  std::vector<GeoPoint> points_;
};

}  // namespace velmara
