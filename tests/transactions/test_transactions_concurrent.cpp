// Many displays served at once: a mixed set of simulated displays (TCP ones that answer, one that
// never answers, one busy, one whose address refuses, a serial one on a pty) gives every display
// the same outcome and the store the same contents whether its TCP displays are served side by
// side or one after the other; one after the other, no two conversations overlap.
#include <algorithm>
#include <chrono>

#include <QtTest>

#include "config/message_store.h"
#include "config/program_settings.h"
#include "model/record_codec.h"
#include "sim/display_simulator.h"
#include "support_transactions.h"

using namespace pannotar;
using namespace pannotar::testing;
using Clock = ReceivedFrame::Clock;

namespace {

enum class Operation { Send, Remove, SendAll, Clear };

// Short enough that the display that never answers costs a second or two per run.
constexpr int AcknowledgeMs = 700;

// When one display's conversation began and ended, as its simulator saw the frames.
struct Span {
  QByteArray Display;
  Clock::time_point From;
  Clock::time_point To;
};

QList<Span> SpansByStart(const QList<std::pair<QByteArray, const DisplaySimulator*>>& sims) {
  QList<Span> spans;
  for (const auto& [name, sim] : sims) {
    const QList<ReceivedFrame> frames = sim->Frames();
    if (frames.isEmpty()) continue;
    spans.append({name, frames.first().FirstByteAt, frames.last().ReceivedAt});
  }
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.From < b.From; });
  return spans;
}

// The most conversations that were under way at one moment.
int MostAtOnce(const QList<Span>& spans) {
  int most = 0;
  for (const Span& span : spans) {
    const auto at = span.From;
    const int count = static_cast<int>(std::count_if(
        spans.begin(), spans.end(), [at](const Span& s) { return s.From <= at && at <= s.To; }));
    most = std::max(most, count);
  }
  return most;
}

QString Describe(const DisplayOutcome& o) {
  return QStringLiteral("%1:%2:%3:%4:%5")
      .arg(QString::fromLatin1(o.Display))
      .arg(o.Slot)
      .arg(OutcomeName(o.Outcome), o.Detail)
      .arg(o.StoreFailed);
}

// The mixed set, in registry order: Lobby answers (TCP), Silent never answers (TCP), Line answers
// on the pty, Busy serves another client (TCP), Dark refuses the connection (TCP, nothing
// listens), Hall answers (TCP). The TCP displays share the port, each on an address of its own.
struct MixedSet {
  DisplaySimulator lobby{"00000101"};
  DisplaySimulator silent{"00000102"};
  DisplaySimulator line{"00000103"};
  DisplaySimulator busy{"00000104"};
  DisplaySimulator hall{"00000106"};
  TestConfig config;
  RecordingReporter reporter;
  const QList<QByteArray> names{"Lobby", "Silent", "Line", "Busy", "Dark", "Hall"};

  bool Open(int parallel) {
    if (!lobby.ListenTcp(QHostAddress::LocalHost, 0)) return false;
    const quint16 port = lobby.TcpPort();
    Behaviour never;
    never.NoAcknowledge = true;
    silent.SetBehaviour(never);
    Behaviour serving;
    serving.Busy = true;
    busy.SetBehaviour(serving);
    if (!silent.ListenTcp(QHostAddress(QStringLiteral("127.0.0.12")), port) || !line.OpenPty() ||
        !busy.ListenTcp(QHostAddress(QStringLiteral("127.0.0.14")), port) ||
        !hall.ListenTcp(QHostAddress(QStringLiteral("127.0.0.16")), port))
      return false;
    config.AddDisplay("Lobby", lobby.Serial(), "127.0.0.1");
    config.AddDisplay("Silent", silent.Serial(), "127.0.0.12");
    config.AddSimDisplay("Line", line);
    config.AddDisplay("Busy", busy.Serial(), "127.0.0.14");
    config.AddDisplay("Dark", "00000105", "127.0.0.15");
    config.AddDisplay("Hall", hall.Serial(), "127.0.0.16");
    config.SetGlobal("Port", QByteArray::number(port));
    config.SetGlobal("Repeat", "1");
    config.SetGlobal("ParallelLinks", QByteArray::number(parallel));
    for (const QByteArray& name : names)
      if (!SaveSlot(config.Store(), name, 4, TestMessage("OLD"))) return false;
    // What send all sends: the first display's stored slots.
    return SaveSlot(config.Store(), "Lobby", 2, TestMessage("TWO")) &&
           SaveSlot(config.Store(), "Lobby", 5, TestMessage("FIVE"));
  }

  QList<DisplayOutcome> Run(Operation operation) {
    TransactionContext context = config.Context(names);
    context.TcpAcknowledgeMs = AcknowledgeMs;
    TestTransactions transactions(reporter, context);
    switch (operation) {
      case Operation::Send:
        return transactions.SendAndWait(TestMessage("NEW"), 4, SendMode::Store, true);
      case Operation::Remove:
        return transactions.SendAndWait(MessageRecord{}, 4, SendMode::RemoveAndDelete, true);
      case Operation::SendAll:
        return transactions.SendAllAndWait();
      case Operation::Clear:
        return transactions.ClearAndWait();
    }
    return {};
  }

  // Every slot of every display as the store holds it.
  QStringList Stored() {
    QStringList stored;
    for (const QByteArray& name : names) {
      for (int slot = 1; slot <= MessageSlotCount; ++slot) {
        if (!IsSlotStored(config.Store(), name, slot)) continue;
        const SlotLoad load = LoadSlot(config.Store(), name, slot, QTime(12, 0));
        stored << QString::fromLatin1(name) + QLatin1Char(':') + QString::number(slot) +
                      QLatin1Char(':') +
                      QString::fromLatin1(
                          BuildMessageRecord(load.Record, BuiltInDayNames()).toHex());
      }
    }
    return stored;
  }

  QList<Span> Spans() const {
    return SpansByStart({{"Lobby", &lobby},
                         {"Silent", &silent},
                         {"Line", &line},
                         {"Busy", &busy},
                         {"Hall", &hall}});
  }
};

// The displays that answer as the simulator of `name` stores it, for the slot commands that
// reached it.
QByteArray SimSlot(const MixedSet& set, const QByteArray& name, int slot) {
  const DisplaySimulator* sim = name == "Lobby"  ? &set.lobby
                                : name == "Line" ? &set.line
                                : name == "Hall" ? &set.hall
                                                 : nullptr;
  return sim ? sim->SlotRecord(slot) : QByteArray();
}

}  // namespace

Q_DECLARE_METATYPE(Operation)

class ConcurrentTest : public QObject {
  Q_OBJECT

 private slots:
  void sideBySideGivesTheSequentialOutcomes_data();
  void sideBySideGivesTheSequentialOutcomes();
  void boundLimitsTheOpenConnections();
  void eachDisplayKeepsItsOwnReportedTime();
  void cancelServesNoFurtherDisplay_data();
  void cancelServesNoFurtherDisplay();
};

void ConcurrentTest::sideBySideGivesTheSequentialOutcomes_data() {
  QTest::addColumn<Operation>("operation");
  QTest::newRow("send") << Operation::Send;
  QTest::newRow("remove") << Operation::Remove;
  QTest::newRow("send all") << Operation::SendAll;
  QTest::newRow("clear") << Operation::Clear;
}

void ConcurrentTest::sideBySideGivesTheSequentialOutcomes() {
  QFETCH(Operation, operation);
  MixedSet sequential;
  QVERIFY(sequential.Open(1));
  MixedSet concurrent;
  QVERIFY(concurrent.Open(32));

  const QList<DisplayOutcome> one = sequential.Run(operation);
  const QList<DisplayOutcome> many = concurrent.Run(operation);

  QStringList expected, actual;
  for (const DisplayOutcome& o : one) expected << Describe(o);
  for (const DisplayOutcome& o : many) actual << Describe(o);
  QCOMPARE(actual, expected);
  // Every display had its say, in registry order.
  QStringList served;
  for (const DisplayOutcome& o : many)
    if (!served.contains(QString::fromLatin1(o.Display))) served << QString::fromLatin1(o.Display);
  QCOMPARE(served, (QStringList{"Lobby", "Silent", "Line", "Busy", "Dark", "Hall"}));
  QCOMPARE(concurrent.reporter.Only("Result:"), sequential.reporter.Only("Result:"));
  QCOMPARE(concurrent.Stored(), sequential.Stored());
  for (const char* name : {"Lobby", "Line", "Hall"})
    for (int slot : {2, 4, 5})
      QCOMPARE(SimSlot(concurrent, name, slot), SimSlot(sequential, name, slot));

  // One after the other, in registry order, never overlapping; side by side, they overlap.
  const QList<Span> spans = sequential.Spans();
  QStringList order;
  for (const Span& span : spans) order << QString::fromLatin1(span.Display);
  QCOMPARE(order, (QStringList{"Lobby", "Silent", "Line", "Busy", "Hall"}));
  for (int i = 1; i < spans.size(); ++i) QVERIFY(spans[i - 1].To < spans[i].From);
  QVERIFY(MostAtOnce(concurrent.Spans()) >= 3);

  // Failures are summed up once instead of a box each.
  QCOMPARE(concurrent.reporter.Only("Box:"), QStringList{"Box:Plain:FAILED Silent, Busy, Dark"});
  QVERIFY(sequential.reporter.Only("Box:").size() >= 3);
  QVERIFY(concurrent.reporter.Only("Busy:").contains("Busy:DONE 6/6\nFAILED Silent, Busy, Dark"));
  QCOMPARE(concurrent.reporter.Only("ShowBusy").size(), 1);
}

// Six answering displays with room for two at a time: never more than two conversations, and
// each display stored once.
void ConcurrentTest::boundLimitsTheOpenConnections() {
  std::vector<std::unique_ptr<DisplaySimulator>> sims;
  TestConfig config;
  QList<QByteArray> names;
  QList<std::pair<QByteArray, const DisplaySimulator*>> named;
  quint16 port = 0;
  for (int i = 0; i < 6; ++i) {
    sims.push_back(std::make_unique<DisplaySimulator>(QByteArray("0000020") + char('1' + i)));
    const QString address = QStringLiteral("127.0.0.%1").arg(21 + i);
    QVERIFY(sims.back()->ListenTcp(QHostAddress(address), port));
    port = sims.back()->TcpPort();
    names << "D" + QByteArray::number(i);
    config.AddDisplay(names.last(), sims.back()->Serial(), address.toLatin1());
    named.append({names.last(), sims.back().get()});
  }
  config.SetGlobal("Port", QByteArray::number(port));
  config.SetGlobal("ParallelLinks", "2");
  RecordingReporter reporter;
  TestTransactions transactions(reporter, config.Context(names));

  const auto outcomes = transactions.SendAndWait(TestMessage("BOUND"), 7, SendMode::Store, false);

  QCOMPARE(outcomes.size(), 6);
  for (const DisplayOutcome& o : outcomes) QCOMPARE(o.Outcome, SendOutcome::Acknowledged);
  QCOMPARE(MostAtOnce(SpansByStart(named)), 2);
  for (const QByteArray& name : names) QVERIFY(IsSlotStored(config.Store(), name, 7));
  QCOMPARE(reporter.Only("SlotsChanged:").size(), 6);
}

// An immediate message goes out to every display as the editor holds it; each display's reported
// time is stored for that display alone, and the editor shows the first display's.
void ConcurrentTest::eachDisplayKeepsItsOwnReportedTime() {
  DisplaySimulator first("00000301");
  DisplaySimulator second("00000302");
  DisplaySimulator third("00000303");
  QVERIFY(first.ListenTcp(QHostAddress::LocalHost, 0));
  QVERIFY(second.ListenTcp(QHostAddress(QStringLiteral("127.0.0.32")), first.TcpPort()));
  QVERIFY(third.OpenPty());
  first.SetClock([] { return QDateTime(QDate(2024, 5, 3), QTime(14, 7, 9)); });   // a Friday
  second.SetClock([] { return QDateTime(QDate(2024, 5, 6), QTime(9, 30, 0)); });  // a Monday
  third.SetClock([] { return QDateTime(QDate(2024, 5, 7), QTime(18, 0, 5)); });   // a Tuesday
  TestConfig config;
  config.AddDisplay("First", first.Serial(), "127.0.0.1");
  config.AddDisplay("Second", second.Serial(), "127.0.0.32");
  config.AddSimDisplay("Third", third);
  config.SetGlobal("Port", QByteArray::number(first.TcpPort()));
  RecordingReporter reporter;
  TestTransactions transactions(reporter, config.Context({"First", "Second", "Third"}));
  MessageRecord message = TestMessage("NOW");
  message.Immediate = true;

  transactions.SendAndWait(message, 6, SendMode::Store, false);

  QCOMPARE(config.Store().ReadText("First", "Time6"), QByteArray("Fri14:07:09"));
  QCOMPARE(config.Store().ReadText("Second", "Time6"), QByteArray("Mon09:30:00"));
  QCOMPARE(config.Store().ReadText("Third", "Time6"), QByteArray("Tue18:00:05"));
  const QByteArray sent = BuildMessageRecord(message, BuiltInDayNames());
  for (const DisplaySimulator* sim : {&first, &second, &third}) QCOMPARE(sim->SlotRecord(6), sent);
  QCOMPARE(reporter.changed.size(), 1);
  QCOMPARE(reporter.changed[0].DayCode, QByteArray("Fri"));
  QCOMPARE(reporter.changed[0].NextTime, QTime(14, 7, 9));
}

void ConcurrentTest::cancelServesNoFurtherDisplay_data() {
  QTest::addColumn<Operation>("operation");
  QTest::newRow("send") << Operation::Send;
  QTest::newRow("clear") << Operation::Clear;
}

// Six displays with room for two at a time; the operator cancels as the first frame reaches the
// first display. The two displays under way finish the command they are in and stop; the four not
// begun get nothing and are reported cancelled. What the store holds is all or nothing per
// display: a sent slot where the display acknowledged it, a display's section reset only when all
// 31 slots were cleared (never, here).
void ConcurrentTest::cancelServesNoFurtherDisplay() {
  QFETCH(Operation, operation);
  std::vector<std::unique_ptr<DisplaySimulator>> sims;
  TestConfig config;
  QList<QByteArray> names;
  quint16 port = 0;
  for (int i = 0; i < 6; ++i) {
    sims.push_back(std::make_unique<DisplaySimulator>(QByteArray("0000040") + char('1' + i)));
    const QString address = QStringLiteral("127.0.0.%1").arg(41 + i);
    QVERIFY(sims.back()->ListenTcp(QHostAddress(address), port));
    port = sims.back()->TcpPort();
    names << "C" + QByteArray::number(i);
    config.AddDisplay(names.last(), sims.back()->Serial(), address.toLatin1());
    QVERIFY(SaveSlot(config.Store(), names.last(), 3, TestMessage("OLD")));
  }
  config.SetGlobal("Port", QByteArray::number(port));
  config.SetGlobal("ParallelLinks", "2");
  RecordingReporter reporter;
  TestTransactions transactions(reporter, config.Context(names));
  connect(sims.front().get(), &DisplaySimulator::FrameReceived, &transactions,
          [&transactions] { transactions.Cancel(); });

  const QList<DisplayOutcome> outcomes =
      operation == Operation::Send
          ? transactions.SendAndWait(TestMessage("NEW"), 3, SendMode::Store, false)
          : transactions.ClearAndWait();

  // One outcome per display: the first display's one command, acknowledged; the second one's
  // likewise, or cancelled if its connection was not up yet; the rest cancelled, untouched.
  QCOMPARE(outcomes.size(), 6);
  const int slot = operation == Operation::Send ? 3 : 1;
  QList<bool> took;
  for (int i = 0; i < 6; ++i) {
    const DisplayOutcome& o = outcomes[i];
    QCOMPARE(o.Display, names[i]);
    const bool cancelled = o.Outcome == SendOutcome::Cancelled;
    QVERIFY(i == 1 || cancelled == (i >= 2));
    QCOMPARE(o.Outcome, cancelled ? SendOutcome::Cancelled : SendOutcome::Acknowledged);
    QCOMPARE(o.Slot, cancelled ? 0 : slot);
    if (i >= 2) QVERIFY(sims[i]->Frames().isEmpty());
    took << !cancelled;
  }
  for (int i = 0; i < 6; ++i) {
    const QByteArray stored = LoadSlot(config.Store(), names[i], 3, QTime(12, 0)).Record.Text;
    QCOMPARE(stored,
             operation == Operation::Send && took[i] ? QByteArray("NEW") : QByteArray("OLD"));
  }
  QVERIFY(!transactions.IsRunning());
}

QTEST_GUILESS_MAIN(ConcurrentTest)
#include "test_transactions_concurrent.moc"
