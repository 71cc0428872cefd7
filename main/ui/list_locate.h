// Locating a whole list: the IPv4 and IPv6 addresses of the command line's arguments and files,
// of a pasted text or of text or text files dropped on the window. The texts are read on a thread
// of their own; each address found is located once, in the texts' order, with how often it came,
// by the locate command's own steps, for a few milliseconds at a time, so the window repaints and
// answers many times a second. Host names are asked ahead, several at once, so that each row
// finds its name ready; a name whose lookup has not begun, or has not answered within
// kNameWaitMs of its beginning (a resolver that takes seconds to give up), is put into its row
// when it comes, and the list goes on meanwhile. The
// status bar says how far the list has come; Stop (the window's Escape) ends it after the
// address under way. Afterwards the map shows all of the list's markers. A
// missing or unusable IPv6 city database is said once per list; its IPv6 addresses are then not
// present, and the rest of the list goes on. Each address is also looked up in the network data
// (asn.mmdb in the current folder, opened once per list): its row keeps its AS number and
// organisation. Missing or unusable network data is said once while the program runs, and the
// list is located without networks. It never changes what the "Find IP" dialog's single locate
// does.
//
// The list knows its window only through ListWindow, which the window implements: the window's
// keys and drops call Locate, PasteFromClipboard and Stop.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "geoip/asn_database.h"
#include "main/core/address_list_reader.h"
#include "main/core/host_name_prefetch.h"
#include "main/core/map_fit.h"

class QMimeData;
class QTimer;
class QWidget;

namespace velmara {

// What the window made of one address of a list: its row, and the place marked (nothing when the
// coordinates are no place).
struct ListRow {
  int row = -1;
  std::optional<GeoPoint> place;
};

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
  // The locate command's steps for one address of the list, its map statements queued: a row with
  // the address's hits, the previous place marked once more, the place text, geocoding, the host
  // name, the marker, the pan. The host name is the resolver's answer, or nothing when it has not
  // come yet: the cell then stays empty until SetListHostName fills it. Raises as the command
  // does.
  virtual ListRow LocateListAddress(const ListAddress& address,
                                    const std::optional<HostNamePrefetch::Answer>& hostName) = 0;
  // A host name that came after its row was made: the name, or "Unresolved Host" for none.
  virtual void SetListHostName(int row, const HostNamePrefetch::Answer& hostName) = 0;
  // The network of a row's address: its AS number and organisation, or nothing when the network
  // data holds none.
  virtual void SetListNetwork(int row, const std::optional<AsnRecord>& network) = 0;

  // The map: whether its page has loaded; while queued, marker and pan statements go to the page
  // without waiting for it (the window calls ListLocate::MapCaughtUp as they are run).
  virtual bool MapReady() const = 0;
  // Whether the geocoder answers without waiting: the embedded map service has its place names.
  virtual bool GeocoderReady() const = 0;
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
  // lag some 50 addresses (three statements each) behind the list, never more. The page runs
  // those that came while it was busy in one go and draws once for them: the further ahead the
  // list may run, the less the page draws for each address.
  static constexpr int kStatementsAhead = 150;
  // How long a list locates addresses one after another before the window gets its turn.
  static constexpr int kSliceMs = 10;
  // How soon a list looks again when its turn came while a locate command of the user's was
  // under way.
  static constexpr int kBusyRetryMs = 20;
  // The status bar shows the address under way at most this often: each new text repaints the
  // whole window at once.
  static constexpr int kStatusEveryMs = 100;
  // How often a list looks whether the geocoder has become ready.
  static constexpr int kGeocoderLookMs = 50;
  // How long after its lookup began an address waits for its host name before its row is made
  // without it.
  static constexpr int kNameWaitMs = 200;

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
  // The rows have changed: a finished list's status says how it ended only until the next
  // command changes them.
  void RowsChanged();
  // What the status says after how a list ended, when it made rows ("Summary: Ctrl+M").
  void SetEndHint(QString hint) { endHint_ = std::move(hint); }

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
  // Whether the address under way is to wait for its host name: its lookup began less than
  // kNameWaitMs ago. Its next turn then comes when the wait is over.
  bool WaitForName();
  // A host name has come: into its row, if the row was made without it.
  struct Names;
  void NameCame(const std::weak_ptr<Names>& names, std::size_t index);
  // Before the list's first IPv6 address: a box when the IPv6 database cannot serve.
  void CheckIpv6Database();
  // Before the list's first address: its network data, opened; a box the first time it cannot be.
  void OpenNetworks();
  // A warning box: the data file's problem, then what the list does without it.
  void WarnOfData(const std::string& problem, const QString& consequence);
  // The status when no address is left to locate: located, stopped or none found.
  QString EndStatus() const;
  // The end status, how many host names are still to come when there are any, and the end hint
  // when the list made rows.
  QString EndText(const QString& end, std::size_t names, bool madeRows) const;
  void Finish();
  // The status bar's text: at once, or (for the address under way) at most every
  // kStatusEveryMs.
  void ShowStatus(const QString& text, bool now = true);
  void ShowWaitingStatus();
  // Shows the first error of the list's map statements and stops the list; false when none.
  bool MapStatementFailed();
  // The list's host names go on coming into its rows after it has ended.
  void RetireNames();

  ListWindow& window_;
  QTimer* nextTurn_;    // the next address's turn of the event loop
  QTimer* statusTurn_;  // the next status text's
  std::unique_ptr<QElapsedTimer> statusShown_;
  QString waitingStatus_;
  QString shownStatus_;
  QString lastEnd_;  // the last list's end status
  bool lastMadeRows_ = false;
  QString endHint_;
  // The status bar says how the last list ended: the next change of the rows takes it away (but
  // not a host name of the list's own that comes late).
  bool endStatusShown_ = false;
  bool fillingName_ = false;
  bool running_ = false;

  // Reading: one list at a time; lists that come meanwhile wait their turn.
  std::thread reader_;
  std::atomic<bool> stopReading_{false};
  bool reading_ = false;
  std::deque<std::vector<ListSource>> waitingLists_;

  // Locating: the run's addresses in order, their host names asked ahead.
  std::vector<ListAddress> addresses_;
  // One list's host names: asked ahead, and put into the rows made before their answer came.
  struct Names {
    std::unique_ptr<HostNamePrefetch> prefetch;
    std::vector<int> rowWaiting;  // per address located: its row, while it waits for its name
    std::size_t waiting = 0;
  };
  std::shared_ptr<Names> names_;
  std::vector<std::shared_ptr<Names>> retired_;  // lists ended, names still to come
  QTimer* nameTurn_;            // the end of the wait for the address under way's name
  QTimer* geocoderTurn_;        // the next look whether the geocoder is ready
  QElapsedTimer geocoderWait_;  // since when this list waits for the geocoder
  std::size_t next_ = 0;
  bool stepping_ = false;
  bool scheduled_ = false;
  bool stopRequested_ = false;
  bool ipv6Checked_ = false;             // the IPv6 database's problem has been said for this run
  std::optional<AsnDatabase> networks_;  // this list's network data, when it could be opened
  bool networksOpened_ = false;
  bool networksProblemSaid_ = false;  // once while the program runs
  std::vector<GeoPoint> points_;
};

}  // namespace velmara
