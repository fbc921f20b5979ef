/*
 * Builds a two-tab page that edits DHCP, six IPv4 address fields and NTP values on one tab and
 * shows read-only device information on the other, and moves one StoredNetworkSettings in and out
 * of those controls. Load fills the widgets and Save reads them all back, the info labels and the
 * hidden interval included, within the spin boxes' ranges. An address field is rewritten into
 * normal dotted form whenever it loses focus, through the event filter, or all at once through
 * NormaliseAddresses. The Send and Refresh buttons only re-emit SendClicked and RefreshClicked.
 */
#include "settings_network_page.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>

#include "lang/language_table.h"
#include "model/codepage.h"
#include "model/network_addresses.h"
#include "settings_dialog_widgets.h"

namespace pannotar {

using namespace settings_widgets;

namespace {

// An address field as it reads once left: four numbers, a part that is none making it 0.0.0.0.
void Normalise(QLineEdit* field) {
  // The field is only touched when the rewrite yields a value; otherwise its text stays exactly as
  // typed.
  if (const auto text = RewriteIpv4FieldText(ToCodePage(field->text()))) {
    field->setText(FromCodePage(*text));
  }
}

}  // namespace

NetworkPage::NetworkPage(const LanguageTable& language, QWidget* parent)
    : QWidget(parent), language_(language) {
  setObjectName(QStringLiteral("NetworkPage"));
  PageControl2 = Named(new QTabWidget, "PageControl2");
  TabSheet12 = Named(new QWidget, "TabSheet12");
  TabSheet11 = Named(new QWidget, "TabSheet11");
  PageControl2->addTab(TabSheet12, QStringLiteral("Network"));
  PageControl2->addTab(TabSheet11, QStringLiteral("Info"));

  Label45 = NewLabel("Label45", "DHCP:");
  RadioButton4 = Named(new QRadioButton(QStringLiteral("enable")), "RadioButton4");
  RadioButton10 = Named(new QRadioButton(QStringLiteral("disable")), "RadioButton10");
  // The handler is connected only after this, so nothing runs here and all address fields start
  // enabled.
  RadioButton10->setChecked(true);
  // Only RadioButton4 is connected because, being exclusive with RadioButton10, it toggles on
  // every switch between the two.
  connect(RadioButton4, &QRadioButton::toggled, this, [this] { RadioButton4Click(); });
  auto* dhcp = new QHBoxLayout;
  dhcp->addWidget(RadioButton4);
  dhcp->addWidget(RadioButton10);
  dhcp->addStretch();
  auto* form = new QFormLayout(TabSheet12);
  form->addRow(Label45, dhcp);
  const auto address = [&](QLabel*& label, const char* labelName, const char* text,
                           QLineEdit*& edit, const char* editName) {
    label = NewLabel(labelName, text);
    edit = Named(new QLineEdit, editName);
    // Fifteen characters is the length of the longest dotted quad, 255.255.255.255.
    edit->setMaxLength(15);
    // Lets the page see this field's focus-out and normalise it in eventFilter.
    edit->installEventFilter(this);
    label->setBuddy(edit);
    form->addRow(label, edit);
  };
  address(Label49, "Label49", "IP:", Edit6, "Edit6");
  address(Label50, "Label50", "Mask:", Edit7, "Edit7");
  address(Label51, "Label51", "Gateway:", Edit8, "Edit8");
  address(Label52, "Label52", "NTP1:", Edit9, "Edit9");
  address(Label53, "Label53", "NTP2:", Edit10, "Edit10");
  address(Label54, "Label54", "NTP3:", Edit11, "Edit11");
  Label_63 = NewLabel("Label_63", "Stratum:");
  SpinEdit7 = NewSpin("SpinEdit7", MinNtpStratum, MaxNtpStratum);
  form->addRow(Label_63, SpinEdit7);
  // The displays in use keep their own NTP interval; the field only carries the stored value.
  Label_64 = NewLabel("Label_64", "NTP interval:");
  SpinEdit11 = NewSpin("SpinEdit11", 0, MaxNtpInterval);
  form->addRow(Label_64, SpinEdit11);
  Label_64->hide();
  SpinEdit11->hide();
  Button5 = Named(new QPushButton(QStringLiteral("Send Settings")), "Button5");
  Button7 = Named(new QPushButton(QStringLiteral("Refresh Settings")), "Button7");
  // Connecting clicked straight to the page's own signals re-emits them; the page itself does
  // nothing else on a click.
  connect(Button5, &QPushButton::clicked, this, &NetworkPage::SendClicked);
  connect(Button7, &QPushButton::clicked, this, &NetworkPage::RefreshClicked);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Button7);
  buttons->addStretch();
  buttons->addWidget(Button5);
  form->addRow(buttons);

  auto* info = new QFormLayout(TabSheet11);
  const auto value = [&](QLabel*& caption, const char* captionName, const char* text,
                         QLabel*& shown, const char* shownName) {
    caption = NewLabel(captionName, text);
    // Shows "unknown" until Load supplies what the display reported; selectable so the text can be
    // copied.
    shown = NewLabel(shownName, "unknown");
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    info->addRow(caption, shown);
  };
  value(Label55, "Label55", "Tip:", Label56, "Label56");
  value(Label58, "Label58", "Verzija SW:", Label57, "Label57");
  value(Label60, "Label60", "Verzija NET SW:", Label59, "Label59");
  value(Label61, "Label61", "MAC:", Label62, "Label62");

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(PageControl2);
  layout->addStretch();
}

void NetworkPage::ApplyLanguage() {
  // Each tab caption changes only when the table has its key, so otherwise the English text set in
  // the constructor stays.
  if (language_.Find("SettingsDialog", "netset")) {
    PageControl2->setTabText(0, language_.Str("SettingsDialog", "netset"));
  }
  if (language_.Find("SettingsDialog", "disinf")) {
    PageControl2->setTabText(1, language_.Str("SettingsDialog", "disinf"));
  }
  // Of each pair of captions, the second key is applied last.
  for (const auto& [label, key] : {std::pair{Label45, "ldhcp"},
                                   {Label49, "lip"},
                                   {Label50, "lmask"},
                                   {Label51, "lgateway"},
                                   {Label52, "lntp1"},
                                   {Label53, "lntp2"},
                                   {Label54, "lntp3"},
                                   {Label_63, "lstratum"},
                                   {Label_64, "linterval"},
                                   {Label55, "ldtype"},
                                   {Label55, "devicetype"},
                                   {Label58, "lswver"},
                                   {Label58, "SWver"},
                                   {Label60, "lnetver"},
                                   {Label60, "NetSW"},
                                   {Label61, "lmac"},
                                   {Label61, "MAC"}}) {
    SetText(language_, label, key);
  }
  SetText(language_, RadioButton4, "lenable");
  SetText(language_, RadioButton10, "ldisable");
  SetText(language_, Button5, "sendset");
  SetText(language_, Button7, "brefresh");
}

QList<QLineEdit*> NetworkPage::AddressFields() const {
  return {Edit6, Edit7, Edit8, Edit9, Edit10, Edit11};
}

void NetworkPage::RadioButton4Click() {
  // IP, mask and gateway are editable only while DHCP is disabled; the NTP fields stay enabled
  // either way.
  const bool manual = RadioButton10->isChecked();
  for (QLineEdit* edit : {Edit6, Edit7, Edit8}) edit->setEnabled(manual);
}

void NetworkPage::Load(const StoredNetworkSettings& n) {
  SpinEdit11->setValue(n.NtpInterval);
  SpinEdit7->setValue(n.Stratum);
  Label56->setText(FromCodePage(n.Type));
  Label57->setText(FromCodePage(n.Software));
  Label59->setText(FromCodePage(n.NetSoftware));
  Label62->setText(FromCodePage(n.Mac));
  (n.Dhcp ? RadioButton4 : RadioButton10)->setChecked(true);
  // setChecked emits toggled only on a change of state, so this direct call makes the enabled
  // state follow the loaded DHCP value even when that button was already checked.
  RadioButton4Click();
  Edit7->setText(FromCodePage(n.Mask));
  Edit8->setText(FromCodePage(n.Gateway));
  Edit9->setText(FromCodePage(n.Ntp1));
  Edit10->setText(FromCodePage(n.Ntp2));
  Edit11->setText(FromCodePage(n.Ntp3));
  Edit6->setText(FromCodePage(n.Ip));
}

StoredNetworkSettings NetworkPage::Save() const {
  StoredNetworkSettings n;
  // The info labels go back as they read, so a page never loaded returns "unknown" for them.
  n.Type = ToCodePage(Label56->text());
  n.Software = ToCodePage(Label57->text());
  n.NetSoftware = ToCodePage(Label59->text());
  n.Mac = ToCodePage(Label62->text());
  n.Dhcp = RadioButton4->isChecked();
  n.Ip = ToCodePage(Edit6->text());
  n.Mask = ToCodePage(Edit7->text());
  n.Gateway = ToCodePage(Edit8->text());
  n.Ntp1 = ToCodePage(Edit9->text());
  n.Ntp2 = ToCodePage(Edit10->text());
  n.Ntp3 = ToCodePage(Edit11->text());
  // Nothing on the page edits the hidden interval, so it returns as loaded unless setValue clamped
  // it to 0..MaxNtpInterval.
  n.NtpInterval = SpinEdit11->value();
  n.Stratum = SpinEdit7->value();
  return n;
}

void NetworkPage::NormaliseAddresses() {
  for (QLineEdit* field : AddressFields()) Normalise(field);
}

bool NetworkPage::eventFilter(QObject* watched, QEvent* event) {
  // qobject_cast gives null for any watched object that is not a QLineEdit, and the test below
  // then skips it.
  auto* field = qobject_cast<QLineEdit*>(watched);
  if (event->type() == QEvent::FocusOut && field && AddressFields().contains(field)) {
    Normalise(field);
  }
  // The base class's result is returned, so the focus-out still reaches the field itself.
  return QWidget::eventFilter(watched, event);
}

}  // namespace pannotar
