// Locating a whole list: the IPv4 and IPv6 addresses of the command line's arguments and files,
// of a pasted text or of text or text files dropped on the window. The texts are read on a thread
// of their own; each address found is located once, in the texts' order, with how often it came,
// by the locate command's own steps, for a few milliseconds at a time, so the window repaints and
// answers many times a second. Host names are asked ahead, several at once, so that each row
// finds its name ready. The status bar says how far the list has come; Stop (the window's Escape)
// ends it after the address under way. Afterwards the map shows all of the list's markers. A
// missing or unusable IPv6 city database is said once per list; its IPv6 addresses are then not
// present, and the rest of the list goes on. It never changes what the "Find IP" dialog's single
// locate does.
//
// The list knows its window only through ListWindow, which the window implements: the window's
// keys and drops call Locate, PasteFromClipboard and Stop.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/core/address_list_reader.h"
#include "main/core/host_name_prefetch.h"
#include "main/core/map_fit.h"

class QMimeData;
class QTimer;
class QWidget;

namespace velmara {

// What a list needs of the window it is located in.
class ListWindow {
 public:
  // The window: the owner of the list's message boxes.
  virtual QWidget* ListOwner() = 0;
  // How host names are found: the system resolver unless a test gives its own.
  virtual ReverseLookup HostNameLookup() const = 0;
  // Whether a locate command of the user's is under way: its map statements let the event loop
  // run while they wait, and a list must not take a turn inside them.
  virtual bool LocateUnderWay() const = 0;
  // The locate command's steps for one address of the list, its host name given and its map
  // statements queued: a row with the address's hits, the previous place marked once more, the
  // place text, geocoding, the marker, the pan. Raises as the command does. Returns the place
  // marked, or nothing when the coordinates are no place.
  virtual std::optional<GeoPoint> LocateListAddress(const ListAddress& address,
                                                    const std::optional<std::string>& hostName) = 0;

  // The map: whether its page has loaded; while queued, marker and pan statements go to the page
  // without waiting for it (the window calls ListLocate::MapCaughtUp as they are run).
  virtual bool MapReady() const = 0;
  virtual void QueueMapStatements(bool queued) = 0;
  virtual int MapStatementsUnderWay() const = 0;
  // The first error of the queued statements since the last call; empty when there was none.
  virtual std::string TakeMapStatementError() = 0;
  // Moves the map to show all these places; raises as a map statement does.
  virtual void ShowPlaces(const std::vector<GeoPoint>& places) = 0;

  // The status bar's text.
  virtual void ShowListStatus(const QString& text) = 0;
  // A list has started, or the last one has ended: Escape stops lists only while one runs.
  virtual void ListRunningChanged(bool running) = 0;

 protected:
  ~ListWindow() = default;
};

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

  ListLocate(ListWindow& window, QObject* parent);
  ~ListLocate() override;

  // The command line's list: read at once, located once the window has its map.
  void LocateOnceMapReady(std::vector<ListSource> sources);
  // A pasted or dropped list: read and located at once, after any list under way.
  void Locate(std::vector<ListSource> sources);
  // The clipboard's text (or the files copied to it) as a list.
  void PasteFromClipboard();
  // Reading stops, and locating stops after the address under way.
  void Stop();
  // The map has run queued statements or loaded its page: a list waiting for it goes on.
  void MapCaughtUp();

  // Whether a list is being read or located.
  bool Running() const { return running_; }
  // Whether data dragged over the window or dropped on it can be a list.
  static bool CarriesList(const QMimeData* data);
  // The lists dropped or pasted: local files as files, else the text (or HTML) as text.
  static std::vector<ListSource> SourcesOf(const QMimeData& data, const std::string& textName);

 private:
  void SetRunning(bool running);
  void StartReading(std::vector<ListSource> sources);
  void ReadingDone(AddressListReading reading);
  // Whether to locate the list read: more than kAskAbove addresses ask first.
  bool TakeReading(const AddressListReading& reading);
  void ScheduleNext();
  void LocateNext();
  // The next address, by the locate command's steps; false when it cannot be located now (it
  // waits for its host name or the map, or the list has ended or stopped).
  bool LocateOne();
  // Before the list's first IPv6 address: a box when the IPv6 database cannot serve.
  void CheckIpv6Database();
  void Finish();
  void ShowStatus(const QString& text);
  // Shows the first error of the list's map statements and stops the list; false when none.
  bool MapStatementFailed();
  void RetirePrefetch();

  ListWindow& window_;
  QTimer* nextTurn_;  // the next address's turn of the event loop
  bool running_ = false;

  // Reading: one list at a time; lists that come meanwhile wait their turn.
  std::thread reader_;
  std::atomic<bool> stopReading_{false};
  bool reading_ = false;
  std::deque<std::vector<ListSource>> waitingLists_;

  // Locating: the run's addresses in order, their host names asked ahead.
  std::vector<ListAddress> addresses_;
  std::unique_ptr<HostNamePrefetch> prefetch_;
  std::vector<std::unique_ptr<HostNamePrefetch>> retired_;  // lookups still under way
  std::size_t next_ = 0;
  bool stepping_ = false;
  bool scheduled_ = false;
  bool stopRequested_ = false;
  bool ipv6Checked_ = false;  // the IPv6 database's problem has been said for this run
  std::vector<GeoPoint> points_;
};

}  // namespace velmara
