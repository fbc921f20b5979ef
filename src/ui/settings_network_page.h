#pragma once

#include <QWidget>

#include "config/display_settings_store.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;

namespace pannotar {

class LanguageTable;

// The display-settings page of the settings dialog (the part of TabSheet3 below its title): the
// "Network" tab with DHCP, the six addresses, the NTP stratum and interval, "Send Settings" and
// "Refresh Settings", and the "Info" tab with what the display reported about itself. It shows one
// StoredNetworkSettings and gives it back.
class NetworkPage : public QWidget {
  Q_OBJECT

 public:
  explicit NetworkPage(const LanguageTable& language, QWidget* parent = nullptr);

  void ApplyLanguage();
  void Load(const StoredNetworkSettings& settings);
  // What the page shows, the information labels included; the address fields as they read now.
  StoredNetworkSettings Save() const;
  // Rewrites every address field as leaving it does (192.168.1 becomes 192.168.1.0).
  void NormaliseAddresses();

 signals:
  void SendClicked();
  void RefreshClicked();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void RadioButton4Click();
  QList<QLineEdit*> AddressFields() const;

  const LanguageTable& language_;

  QTabWidget* PageControl2 = nullptr;
  QWidget* TabSheet12 = nullptr;
  QWidget* TabSheet11 = nullptr;
  QLabel* Label45 = nullptr;
  QRadioButton* RadioButton4 = nullptr;
  QRadioButton* RadioButton10 = nullptr;
  QLabel* Label49 = nullptr;
  QLineEdit* Edit6 = nullptr;
  QLabel* Label50 = nullptr;
  QLineEdit* Edit7 = nullptr;
  QLabel* Label51 = nullptr;
  QLineEdit* Edit8 = nullptr;
  QLabel* Label52 = nullptr;
  QLineEdit* Edit9 = nullptr;
  QLabel* Label53 = nullptr;
  QLineEdit* Edit10 = nullptr;
  QLabel* Label54 = nullptr;
  QLineEdit* Edit11 = nullptr;
  QLabel* Label_63 = nullptr;
  QSpinBox* SpinEdit7 = nullptr;
  QLabel* Label_64 = nullptr;
  QSpinBox* SpinEdit11 = nullptr;
  QPushButton* Button5 = nullptr;
  QPushButton* Button7 = nullptr;
  QLabel* Label55 = nullptr;
  QLabel* Label56 = nullptr;
  QLabel* Label58 = nullptr;
  QLabel* Label57 = nullptr;
  QLabel* Label60 = nullptr;
  QLabel* Label59 = nullptr;
  QLabel* Label61 = nullptr;
  QLabel* Label62 = nullptr;
};

}  // namespace pannotar
