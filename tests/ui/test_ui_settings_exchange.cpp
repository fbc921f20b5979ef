// The settings dialog's exchanges with a display: clock settings over TCP, network settings and
// the network search over UDP on 127.0.0.1, against the simulator, through the main window's menu.

#include <functional>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUdpSocket>

#include "config/config_store.h"
#include "config/display_settings_store.h"
#include "model/display_settings.h"
#include "sim/display_frames.h"
#include "sim/display_simulator.h"
#include "sim/sim_udp_endpoint.h"
#include "support_ui.h"
#include "transactions/network_transactions.h"
#include "ui/busy_dialog.h"
#include "ui/settings_dialog.h"

using namespace pannotar;
using namespace pannotar::testing;

namespace {

QTreeWidgetItem* Node(TSettingsDlg& dialog, const QString& text) {
  const QList<QTreeWidgetItem*> found =
      Find<QTreeWidget>(dialog, "TreeView1")
          ->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
  return found.isEmpty() ? nullptr : found.first();
}

void Select(TSettingsDlg& dialog, QTreeWidgetItem* node) {
  QVERIFY(node);
  Find<QTreeWidget>(dialog, "TreeView1")->setCurrentItem(node);
}

QByteArray SettingBytes(const DisplaySettings& settings) {
  return BuildSettingsFrame(settings).value_or(QByteArray()).mid(2, 28);
}

// Clicks a button of the dialog that starts a network exchange and lets the event loop turn until
// the exchange has ended and the dialog has taken its result. The limit only guards against a
// hang.
void ClickExchange(TSettingsDlg& dialog, const char* button) {
  auto* network = Find<NetworkTransactions>(dialog, "WSocket1");
  QTest::mouseClick(Find<QPushButton>(dialog, button), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([network] { return !network->IsRunning(); }, 60000));
}

TBusyDlg* BusyDialogUp() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<TBusyDlg*>(w);
    if (dialog && dialog->Busy()) return dialog;
  }
  return nullptr;
}

// A UDP port on loopback that nothing holds at the moment.
quint16 FreeUdpPort() {
  QUdpSocket probe;
  return probe.bind(QHostAddress::AnyIPv4, 0) ? probe.localPort() : 0;
}

}  // namespace

class SettingsExchangeTest : public QObject {
  Q_OBJECT

 private slots:
  // Hall is the simulator: TCP and UDP on 127.0.0.1, its MAC known, checked in the selector.
  void init() {
    ws_ = std::make_unique<UiWorkspace>();
    sim_ = std::make_unique<DisplaySimulator>("0000AAAA");
    QVERIFY(sim_->ListenTcp(QHostAddress("127.0.0.1"), 0));
    QVERIFY(sim_->ListenUdp(QHostAddress("127.0.0.1"), 0));
    ws_->AddDisplay("Hall", "0000AAAA", "127.0.0.1");
    ws_->Set("Hall", "MAC", "00-50-C2-00-00-01");
    ws_->Set("Global", "Port", QByteArray::number(sim_->TcpPort()));
    ws_->Set("Global", "SelectedDisplays", "[Hall]");
    // The exchanges' datagrams go to loopback only.
    ws_->Set("Global", "BroadcastAddress", "127.0.0.1");
    ws_->Set("Global", "UdpLocalPort", "0");
    ws_->Set("Global", "UdpRemotePort", QByteArray::number(sim_->UdpPort()));
  }
  void cleanup() {
    ws_.reset();
    sim_.reset();
  }

  void clockSettingsSendAndRefreshOverTcp() {
    TForm1& form = ws_->Open();
    bool ran = false;
    RunModal(form, "N111", [&](TSettingsDlg& dialog) {
      ran = true;
      Select(dialog, Node(dialog, "Daylight saving time"));
      Find<QSpinBox>(dialog, "AdvSpinEdit4")->setValue(2);
      QTest::mouseClick(Find<QPushButton>(dialog, "Button3"), Qt::LeftButton);
      QVERIFY(ws_->WaitIdle());
      // Send writes the page first and sends what the file then holds.
      const DisplaySettings stored =
          LoadDisplaySettings(ConfigStore(ws_->IniPath()), "Hall").Settings;
      QCOMPARE(stored.Brightness, 2);
      QCOMPARE(sim_->Settings(), SettingBytes(stored));

      DisplaySettings onDisplay;
      onDisplay.Brightness = 1;
      onDisplay.SummerOffsetHours = 3;
      QVERIFY(sim_->SetSettings(SettingBytes(onDisplay)));
      QTest::mouseClick(Find<QPushButton>(dialog, "Button6"), Qt::LeftButton);
      QVERIFY(ws_->WaitIdle());
      QCOMPARE(Find<QSpinBox>(dialog, "AdvSpinEdit4")->value(), 1);
      QCOMPARE(Find<QSpinBox>(dialog, "AdvSpinEdit5")->value(), 3);
      QTest::mouseClick(Find<QPushButton>(dialog, "OKBtn"), Qt::LeftButton);
    });
    QVERIFY(ran);
    QCOMPARE(ws_->Read("Hall", "Bright"), QByteArray("1"));
    QCOMPARE(ws_->Read("Hall", "SummerOffsetHours"), QByteArray("3"));
  }

  // The P request goes to the serial the display's page shows, typed but not yet saved.
  void clockRefreshAddressesTheSerialOnThePage() {
    ws_->Set("Hall", "serial", "0000CCCC");
    TForm1& form = ws_->Open();
    bool ran = false;
    RunModal(form, "N111", [&](TSettingsDlg& dialog) {
      ran = true;
      Find<QLineEdit>(dialog, "DisplaySerial1")->setText("0000AAAA");
      Select(dialog, Node(dialog, "Daylight saving time"));
      DisplaySettings onDisplay;
      onDisplay.Brightness = 1;
      QVERIFY(sim_->SetSettings(SettingBytes(onDisplay)));
      QTest::mouseClick(Find<QPushButton>(dialog, "Button6"), Qt::LeftButton);
      QVERIFY(ws_->WaitIdle());
      QCOMPARE(Find<QSpinBox>(dialog, "AdvSpinEdit4")->value(), 1);
    });
    QVERIFY(ran);
    QCOMPARE(ws_->boxes, QStringList());
  }

  // Another display's information reply, outside any request or inside Hall's refresh, is not
  // Hall's: it registers nothing and never reaches the pages that hold Hall's settings.
  void foreignReplyNeverFillsThePages() {
    const quint16 port = FreeUdpPort();
    QVERIFY(port != 0);
    ws_->Set("Global", "UdpLocalPort", QByteArray::number(port));
    NetworkIdentity foreign;
    foreign.Mac = {0x00, 0x50, 0xC2, 0x00, 0x00, 0x02};
    foreign.Ip = {127, 0, 0, 66};
    DisplaySettings foreignClock;
    foreignClock.Brightness = 1;
    const QByteArray reply = BuildInformationReply("0000BBBB", foreign, SettingBytes(foreignClock));
    QUdpSocket other;
    TForm1& form = ws_->Open();
    bool ran = false;
    RunModal(form, "N111", [&](TSettingsDlg& dialog) {
      ran = true;
      Select(dialog, Node(dialog, "Display settings"));
      auto* mac = Find<QLabel>(dialog, "Label62");
      ClickExchange(dialog, "Button7");
      QCOMPARE(mac->text(), QString("00-50-C2-00-00-01"));
      auto* brightness = Find<QSpinBox>(dialog, "AdvSpinEdit4");
      const int hallBrightness = brightness->value();
      QVERIFY(hallBrightness != foreignClock.Brightness);

      QCOMPARE(other.writeDatagram(reply, QHostAddress::LocalHost, port), qint64(reply.size()));
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      QVERIFY(!Node(dialog, "0000BBBB"));
      QCOMPARE(Find<QStackedWidget>(dialog, "PageControl1")->currentIndex(), 6);
      QCOMPARE(mac->text(), QString("00-50-C2-00-00-01"));

      // Waiting in the socket when Hall's refresh reads it: still not Hall's answer.
      QCOMPARE(other.writeDatagram(reply, QHostAddress::LocalHost, port), qint64(reply.size()));
      ClickExchange(dialog, "Button7");
      QVERIFY(!Node(dialog, "0000BBBB"));
      QCOMPARE(Find<QStackedWidget>(dialog, "PageControl1")->currentIndex(), 6);
      QCOMPARE(mac->text(), QString("00-50-C2-00-00-01"));
      QCOMPARE(Find<QLineEdit>(dialog, "Edit6")->text(), QString("127.0.0.1"));
      QCOMPARE(brightness->value(), hallBrightness);
      QTest::mouseClick(Find<QPushButton>(dialog, "OKBtn"), Qt::LeftButton);
    });
    QVERIFY(ran);
    QCOMPARE(ws_->Read("Hall", "MAC"), QByteArray("00-50-C2-00-00-01"));
    QCOMPARE(ws_->Read("Hall", "DIP"), QByteArray("127.0.0.1"));
    QCOMPARE(ws_->Read("Global", "NofDisplays"), QByteArray("1"));
    QVERIFY(!ws_->Has("0000BBBB", "MAC"));
  }

  // A refresh of a display whose MAC is not known asks every display; one that answers for
  // itself is registered, but it does not take over the pages that hold Hall's settings.
  void otherDisplaysAnswerLeavesThePagesAlone() {
    ws_->Set("Hall", "MAC", "00-00-00-00-00-00");
    SimUdpEndpoint endpoint;
    QVERIFY(endpoint.Bind(QHostAddress::LocalHost, 0));
    DisplaySimulator other("0000BBBB");
    NetworkIdentity foreign;
    foreign.Mac = {0x00, 0x50, 0xC2, 0x00, 0x00, 0x02};
    foreign.Ip = {127, 0, 0, 66};
    other.SetNetwork(foreign);
    // Hall answers later than the other display, after the refresh has taken the first answer.
    Behaviour late;
    late.ReplyDelayMs = 200;
    sim_->SetBehaviour(late);
    endpoint.AddDisplay(&other);
    endpoint.AddDisplay(sim_.get());
    ws_->Set("Global", "UdpRemotePort", QByteArray::number(endpoint.Port()));
    TForm1& form = ws_->Open();
    bool ran = false;
    RunModal(form, "N111", [&](TSettingsDlg& dialog) {
      ran = true;
      Select(dialog, Node(dialog, "Display settings"));
      ClickExchange(dialog, "Button7");
      QVERIFY(Node(dialog, "0000BBBB"));
      QCOMPARE(Find<QStackedWidget>(dialog, "PageControl1")->currentIndex(), 6);
      QCOMPARE(Find<QLabel>(dialog, "Label62")->text(), QString("00-00-00-00-00-00"));
      QCOMPARE(Find<QLineEdit>(dialog, "Edit6")->text(), QString());
      QTest::mouseClick(Find<QPushButton>(dialog, "OKBtn"), Qt::LeftButton);
    });
    QVERIFY(ran);
    QCOMPARE(ws_->Read("Hall", "MAC"), QByteArray("00-00-00-00-00-00"));
    QCOMPARE(ws_->Read("Hall", "DIP"), QByteArray());
    QCOMPARE(ws_->Read("0000BBBB", "MAC"), QByteArray("00-50-C2-00-00-02"));
  }

  void networkSettingsRefreshAndSendOverUdp() {
    TForm1& form = ws_->Open();
    bool ran = false;
    RunModal(form, "N111", [&](TSettingsDlg& dialog) {
      ran = true;
      Select(dialog, Node(dialog, "Display settings"));
      ClickExchange(dialog, "Button7");
      QCOMPARE(Find<QLineEdit>(dialog, "Edit6")->text(), QString("127.0.0.1"));
      QCOMPARE(Find<QLineEdit>(dialog, "Edit7")->text(), QString("255.0.0.0"));
      QCOMPARE(Find<QSpinBox>(dialog, "SpinEdit7")->value(), 2);
      QCOMPARE(Find<QLabel>(dialog, "Label62")->text(), QString("00-50-C2-00-00-01"));

      auto* ip = Find<QLineEdit>(dialog, "Edit6");
      ip->setText("127.0.0.9");
      ClickExchange(dialog, "Button5");
      QCOMPARE(sim_->Network().Ip, (std::array<quint8, 4>{127, 0, 0, 9}));
      QTest::mouseClick(Find<QPushButton>(dialog, "OKBtn"), Qt::LeftButton);
    });
    QVERIFY(ran);
    QVERIFY(ws_->boxes.contains(ws_->Form().Language().Str("Messages", "msg01")));
    QCOMPARE(ws_->Read("Hall", "DIP"), QByteArray("127.0.0.9"));
    // The accepted address is where the program reaches the display from now on.
    QCOMPARE(ws_->Read("Hall", "IP"), QByteArray("127.0.0.9"));
  }

  // The busy dialog's Cancel ends the search at once: no report, and the answer that comes after
  // it registers nothing.
  void networkSearchCancelled() {
    ws_->WriteIni(
        "[Global]\nNofDisplays=0\nBroadcastAddress=127.0.0.1\nUdpLocalPort=0\n"
        "UdpRemotePort=" +
        QByteArray::number(sim_->UdpPort()) + "\n");
    QSignalSpy answered(sim_.get(), &DisplaySimulator::ReplyWritten);
    TForm1& form = ws_->Open();
    bool ran = false;
    RunModal(form, "N61", [&](TSettingsDlg& dialog) {
      ran = true;
      Select(dialog, Node(dialog, "Displays"));
      auto* network = Find<NetworkTransactions>(dialog, "WSocket1");
      QTest::mouseClick(Find<QPushButton>(dialog, "Button4"), Qt::LeftButton);
      QVERIFY(network->IsRunning());
      TBusyDlg* busy = BusyDialogUp();
      QVERIFY(busy);
      QVERIFY(!dialog.isEnabled());
      auto* cancel = Find<QPushButton>(*busy, "CancelButton");
      QCOMPARE(cancel->text(), ws_->Form().Language().Str("Main", "cancel"));
      QVERIFY(cancel->isVisible() && cancel->isEnabled());
      // Through the window system, as an operator's click comes: a window that the modal
      // settings dialog blocked would drop it.
      QTest::mouseClick(busy->windowHandle(), Qt::LeftButton, {},
                        cancel->mapTo(busy, cancel->rect().center()));
      QVERIFY(QTest::qWaitFor([network] { return !network->IsRunning(); }, 60000));
      QVERIFY(!BusyDialogUp());
      QVERIFY(dialog.isEnabled());
      QVERIFY(answered.size() > 0 || answered.wait(5000));
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      QVERIFY(!Node(dialog, "0000AAAA"));
      QTest::mouseClick(Find<QPushButton>(dialog, "OKBtn"), Qt::LeftButton);
    });
    QVERIFY(ran);
    QCOMPARE(ws_->Read("Global", "NofDisplays"), QByteArray("0"));
    QVERIFY(!ws_->Has("0000AAAA", "MAC"));
    QCOMPARE(ws_->boxes, QStringList());
  }

  void networkSearchAddsTheDisplayFound() {
    // A registry without the display: the search finds it and names it after its serial.
    ws_->WriteIni(
        "[Global]\nNofDisplays=0\nBroadcastAddress=127.0.0.1\nUdpLocalPort=0\n"
        "UdpRemotePort=" +
        QByteArray::number(sim_->UdpPort()) + "\n");
    TForm1& form = ws_->Open();
    bool ran = false;
    RunModal(form, "N61", [&](TSettingsDlg& dialog) {
      ran = true;
      Select(dialog, Node(dialog, "Displays"));
      ClickExchange(dialog, "Button4");
      QTreeWidgetItem* found = Node(dialog, "0000AAAA");
      QVERIFY(found);
      // A display found by the search is networked: it has its network settings node.
      QCOMPARE(found->childCount(), 2);
      QTest::mouseClick(Find<QPushButton>(dialog, "OKBtn"), Qt::LeftButton);
    });
    QVERIFY(ran);
    QCOMPARE(ws_->Read("Displays", "Display1"), QByteArray("0000AAAA"));
    QCOMPARE(ws_->Read("0000AAAA", "MAC"), QByteArray("00-50-C2-00-00-01"));
    QCOMPARE(ws_->boxes.size(), 1);
    QVERIFY(ws_->boxes.first().startsWith(ws_->Form().Language().Str("Messages", "msg02")));
  }

 private:
  void RunModal(TForm1& form, const char* action, const std::function<void(TSettingsDlg&)>& steps) {
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<TSettingsDlg*>(QApplication::activeModalWidget());
      if (!dialog) return;
      steps(*dialog);
      if (dialog->isVisible()) dialog->reject();
    });
    Find<QAction>(form, action)->trigger();
  }

  std::unique_ptr<UiWorkspace> ws_;
  std::unique_ptr<DisplaySimulator> sim_;
};

QTEST_MAIN(SettingsExchangeTest)
#include "test_ui_settings_exchange.moc"
