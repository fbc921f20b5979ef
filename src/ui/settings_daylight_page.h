#pragma once

#include <optional>

#include <QString>
#include <QWidget>

#include "model/clock_date.h"
#include "model/display_settings.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimeEdit;

namespace pannotar {

class LanguageTable;

// The daylight-saving page of the settings dialog (the part of TabSheet4 below its title): a
// display's brightness and language, its summer and winter offsets and its two clock-change
// rules, with "Send Settings" and "Refresh Settings". It shows one DisplaySettings and gives it
// back; which display that is and when it is stored is the dialog's business.
//
// A date field is checked when it is left: a text that is no date of the calendar (a position
// left empty, 31.04, 00.03) takes the focus back with the wrong part selected and DateRefused is
// emitted. Escape in such a field puts back the date the page was loaded with, and only that.
class DaylightPage : public QWidget {
  Q_OBJECT

 public:
  explicit DaylightPage(const LanguageTable& language, QWidget* parent = nullptr);

  void ApplyLanguage();
  void Load(const DisplaySettings& settings);
  // What the page shows; nothing while a date field holds no date (see DateProblem).
  std::optional<DisplaySettings> Save() const;

  // The first date field that holds no date, and why; nothing when both hold one.
  struct DateProblem {
    QLineEdit* Field = nullptr;
    ClockDateParse Parse;
  };
  std::optional<DateProblem> FindDateProblem() const;
  // Puts the focus into the refused field with its wrong part selected.
  void ShowDateProblem(const DateProblem& problem);

  // With no display in the registry, brightness, language and "Send Settings" are off.
  void EnableDisplayFields(bool on);
  // "Send Settings" is offered while one of a display's own nodes is selected.
  void SetSendVisible(bool visible);

 signals:
  void SendClicked();
  void RefreshClicked();
  // A date field was left holding no date; it has the focus back.
  void DateRefused(const QString& reason);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // One clock-change rule: "Clock changes on first <weekday> after <date> at <time>", every year,
  // or "Clock changes on <date> at <time>" for next year only.
  struct ClockGroup {
    QGroupBox* Box = nullptr;
    QRadioButton* EveryYear = nullptr;
    QRadioButton* NextYear = nullptr;
    QLabel* Leading = nullptr;
    QComboBox* Weekday = nullptr;
    QLabel* After = nullptr;
    QLineEdit* Date = nullptr;
    QLabel* At = nullptr;
    QTimeEdit* Time = nullptr;
    QString Loaded;  // day and month as the page was loaded with them, for Escape
  };
  struct ClockGroupNames {
    const char* Box;
    const char* Caption;
    const char* EveryYear;
    const char* NextYear;
    const char* Leading;
    const char* Weekday;
    const char* After;
    const char* Date;
    const char* At;
    const char* Time;
  };

  ClockGroup BuildGroup(const ClockGroupNames& names);
  void ApplyMode(ClockGroup& group);
  void LoadGroup(ClockGroup& group, const ClockChange& change);
  std::optional<ClockChange> SaveGroup(const ClockGroup& group) const;
  ClockGroup* GroupOfDate(const QObject* field);
  void CheckOnLeaving(QLineEdit* field);

  const LanguageTable& language_;

  QLabel* Label9 = nullptr;
  QSpinBox* AdvSpinEdit4 = nullptr;
  QLabel* Label10 = nullptr;
  QComboBox* ComboBox2 = nullptr;
  QLabel* Label26 = nullptr;
  QSpinBox* AdvSpinEdit9 = nullptr;
  QSpinBox* AdvSpinEdit10 = nullptr;
  QLabel* Label27 = nullptr;
  QLabel* Label28 = nullptr;
  QLabel* Label33 = nullptr;
  QSpinBox* AdvSpinEdit5 = nullptr;
  QSpinBox* AdvSpinEdit8 = nullptr;
  QLabel* Label30 = nullptr;
  QLabel* Label31 = nullptr;
  // The time format: the displays in use do not offer it, so the list is never shown; it carries
  // the stored value.
  QLabel* Label11 = nullptr;
  QComboBox* ComboBox3 = nullptr;
  ClockGroup winterToSummer_;  // GroupBox1
  ClockGroup summerToWinter_;  // GroupBox5
  QPushButton* Button3 = nullptr;
  QPushButton* Button6 = nullptr;
};

}  // namespace pannotar
