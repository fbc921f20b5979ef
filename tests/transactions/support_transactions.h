#pragma once

#include <memory>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

#include "config/config_store.h"
#include "lang/language_table.h"
#include "transactions/display_transactions.h"
#include "transactions/transaction_reporter.h"

class QSocketNotifier;
class QTimer;

namespace pannotar {
class DisplaySimulator;
}

namespace pannotar::testing {

// Writes down everything a transaction reports, as short texts in order, so that a test can
// compare sequences ("Box:Plain:NOT RESPONDING") and pick out the kinds it cares about.
class RecordingReporter : public TransactionReporter {
 public:
  void ShowBusy() override { events << "ShowBusy"; }
  void HideBusy() override { events << "HideBusy"; }
  void SetBusyText(const QString& text) override { events << "Busy:" + text; }
  void SetProgress(int position, int maximum) override {
    events << QStringLiteral("Progress:%1/%2").arg(position).arg(maximum);
  }
  void MessageBox(IconKind icon, const QString& text) override;
  // Named after the window's status bar panels that show them.
  void SetLinkStatus(const QString& text) override { events << "Status0:" + text; }
  void SetRetryStatus(const QString& text) override { events << "Status2:" + text; }
  void DisplayResult(const DisplayOutcome& outcome) override;
  void CurrentMessageChanged(const MessageRecord& message) override {
    events << "Changed";
    changed << message;
  }
  void SlotSelected(int slot) override { events << QStringLiteral("Select:%1").arg(slot); }
  void RecordReceived(const QByteArray& display, int slot, const MessageRecord& message) override {
    events << QStringLiteral("Received:%1:%2").arg(QString::fromLatin1(display)).arg(slot);
    received << message;
  }
  void SlotsChanged(const QByteArray& display) override {
    events << "SlotsChanged:" + QString::fromLatin1(display);
  }

  // The events that start with `prefix`, in order.
  QStringList Only(const QString& prefix) const;

  QStringList events;
  QList<MessageRecord> changed;
  QList<MessageRecord> received;
  QList<DisplayOutcome> outcomes;
};

// The transactions under test, run to their end from the test's own event loop. Whether an
// operation runs is written down with the reporter's events ("Suspend" when it starts, "Resume"
// when it ends), where the mail poll would pause. Each run starts the nesting count afresh
// (EventDepthApplication::Deepest, in tests whose application counts it).
class TestTransactions : public DisplayTransactions {
 public:
  TestTransactions(RecordingReporter& reporter, TransactionContext context);

  QList<DisplayOutcome> SendAndWait(const MessageRecord& message, quint8 slot, SendMode mode,
                                    bool showBusy);
  QList<DisplayOutcome> SendAllAndWait();
  QList<DisplayOutcome> ClearAndWait();
  ReadbackResult RequestAndWait(int display = 0);
  SettingsResult SendSettingsAndWait(const QByteArray& display);
  SettingsResult RefreshSettingsAndWait(const QByteArray& display, const QByteArray& serial = {});
};

QString OutcomeName(SendOutcome outcome);

// The language texts the transactions use, short and distinct so that assertions read well.
LanguageTable TestLanguage();

// A temporary folder with its own ddata.ini.
class TestConfig {
 public:
  TestConfig();
  QString Path() const { return dir_.filePath("ddata.ini"); }
  ConfigStore& Store() { return *store_; }

  // A display section with its serial and IP; listed in the Displays section too.
  void AddDisplay(const QByteArray& name, const QByteArray& serial, const QByteArray& ip);
  // A display reached through the simulator: over TCP on 127.0.0.1 (Global/Port set to the
  // simulator's) when it listens on TCP, else over its pty.
  void AddSimDisplay(const QByteArray& name, const DisplaySimulator& sim);
  void SetGlobal(const QByteArray& key, const QByteArray& value);

  // The context for these displays, checked in the order given. The serial device is the last
  // simulator's pty unless given.
  TransactionContext Context(const QList<QByteArray>& checked,
                             const QString& serialDevice = {}) const;

 private:
  QTemporaryDir dir_;
  std::unique_ptr<ConfigStore> store_;
  LanguageTable language_;
  int displays_ = 0;
  QString serialDevice_;
};

// A message of a few lines, as the editor would hand it over.
MessageRecord TestMessage(const QByteArray& text);

// The next free loopback TCP port, closed again: connecting to it is refused.
quint16 ClosedLoopbackPort();

// A peer on a real pty that answers the first request it receives with a fixed list of packets,
// written `gapMs` apart (longer than the serial reader's 101 ms packet gap, so each arrives as a
// packet of its own). For answers the simulator is too well-behaved to give.
class ScriptedPty {
 public:
  ScriptedPty(QList<QByteArray> packets, int gapMs = 150);
  ~ScriptedPty();
  bool Ok() const { return master_ >= 0; }
  QString Path() const { return path_; }
  QByteArray Received() const { return received_; }

  // Set to cut the line instead, as soon as the program writes to it: both ends of the pty are
  // closed, as when a USB adapter is pulled.
  bool hangUpOnRequest = false;

 private:
  void OnReadable();
  void WriteNext();
  void HangUp();

  int master_ = -1;
  int slave_ = -1;
  QString path_;
  QList<QByteArray> packets_;
  int gapMs_;
  QByteArray received_;
  bool answered_ = false;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<QTimer> timer_;
};

// A TCP peer on loopback that answers the first request of each client with fixed bytes, then
// closes the connection when `closeAfter` is set.
class ScriptedTcpPeer : public QObject {
 public:
  ScriptedTcpPeer(QByteArray answer, bool closeAfter);
  quint16 Port() const { return server_.serverPort(); }
  QByteArray Received() const { return received_; }

 private:
  QTcpServer server_;
  QByteArray answer_;
  bool closeAfter_;
  QByteArray received_;
};

}  // namespace pannotar::testing
