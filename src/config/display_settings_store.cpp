/*
 * Reads and writes a display's clock and network settings in its section of the INI store, and
 * converts between the stored texts and typed values. Loading reads key by key, and the struct's
 * current values stand in for missing keys. The clock-change date and time are parsed from text,
 * and each failure becomes a Problems line. Saving builds an ordered StoredValue list, the same
 * list the faces show, and WriteValues applies it in one store update. ToNetworkSettings and
 * StoredFromInformation convert between the stored texts and the typed network settings sent to or
 * reported by a display.
 */
#include "config/display_settings_store.h"

#include <QRegularExpression>

#include "model/network_addresses.h"

namespace pannotar {

namespace {

// The key names as they appear in the file. The two clock changes differ only by their 1/2 suffix,
// so LoadClockChange takes the three keys of one change as arguments.
const QByteArray Date1Key = "Date1";
const QByteArray Dow1Key = "DOW1";
const QByteArray Time1Key = "SWTime1";
const QByteArray Date2Key = "Date2";
const QByteArray Dow2Key = "DOW2";
const QByteArray Time2Key = "SWTime2";
const QByteArray SummerHoursKey = "SummerOffsetHours";
const QByteArray SummerMinutesKey = "SummerOffsetMinutes";
const QByteArray WinterHoursKey = "WinterOffsetHours";
const QByteArray WinterMinutesKey = "WinterOffsetMinutes";
const QByteArray BrightKey = "Bright";
const QByteArray LangKey = "Lang";
const QByteArray FormatKey = "Format";

const QByteArray DhcpKey = "DHCP";
const QByteArray DipKey = "DIP";
const QByteArray NetMaskKey = "NetMask";
const QByteArray GatewayKey = "Gateway";
const QByteArray Ntp1Key = "NTP1";
const QByteArray Ntp2Key = "NTP2";
const QByteArray Ntp3Key = "NTP3";
const QByteArray StratumKey = "Stratum";
const QByteArray NtpIntervalKey = "NTPi";
const QByteArray MacKey = "MAC";
const QByteArray TypeKey = "Type";
const QByteArray SoftwareKey = "SW";
const QByteArray NetSoftwareKey = "NETSW";

// The year characters of a rule that repeats every year.
const QByteArray EveryYearText = "xx";
// Writing always uses this separator, but ReadDate accepts any single character in positions 2 and
// 5.
constexpr char DateSeparator = '.';

// Pads to at least two characters, so 3 becomes "03". Longer numbers are not cut.
QByteArray TwoDigits(int value) {
  return QByteArray::number(value).rightJustified(2, '0');
}

// Trims blanks before converting, so " 7" reads as 7. An empty or non-numeric text gives nullopt
// rather than 0.
std::optional<int> Number(const QByteArray& text) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  return ok ? std::optional<int>(value) : std::nullopt;
}

// "DD.MM.xx" or "DD.MM.YY" into `change`; any one character separates the parts, as the
// system's date separator may.
bool ReadDate(const QByteArray& text, ClockChange& change) {
  // The "xx" test is case-insensitive and looks anywhere in the text. Once it is found, the year
  // characters are never parsed and Year keeps its previous value.
  change.EveryYear = text.toLower().contains(EveryYearText);
  const auto day = Number(text.mid(0, 2));
  const auto month = Number(text.mid(3, 2));
  // Day and month are fixed-position fields. In "25.03.xx", positions 0-1 give 25 and positions
  // 3-4 give 3. In "5.03.xx", the day text "5." does not convert, so the date is refused.
  if (!day || !month || text.size() < 5) return false;
  change.Day = *day;
  change.Month = *month;
  // For a rule that is not every year, "30.03.26" continues to positions 6-7 and gives year 26. A
  // text shorter than eight characters is refused.
  if (change.EveryYear) return true;
  const auto year = Number(text.mid(6, 2));
  if (!year || text.size() < 8) return false;
  change.Year = *year;
  return true;
}

// Hour may have one or two digits, and the seconds are optional. For example, "2:00" gives 2, 0
// and 0. No range is checked here; "25:99" still matches.
bool ReadTime(const QByteArray& text, ClockChange& change) {
  static const QRegularExpression time(
      QStringLiteral("^\\s*(\\d{1,2}):(\\d{2})(?::(\\d{2}))?\\s*$"));
  const QRegularExpressionMatch match = time.match(QString::fromLatin1(text));
  if (!match.hasMatch()) return false;
  change.Hour = match.captured(1).toInt();
  change.Minute = match.captured(2).toInt();
  change.Second = match.captured(3).toInt();  // 0 when absent
  return true;
}

void LoadClockChange(const ConfigStore& store, const QByteArray& section, const QByteArray& dateKey,
                     const QByteArray& dowKey, const QByteArray& timeKey, ClockChange& change,
                     QStringList& problems) {
  // The default is the change's current value in stored form. A missing key therefore parses back
  // to the same values and adds no problem.
  const QByteArray date = store.ReadText(section, dateKey, ClockChangeDateText(change));
  if (!ReadDate(date, change))
    problems << QStringLiteral("%1 \"%2\" is not a date (DD.MM.xx or DD.MM.YY)")
                    .arg(QString::fromLatin1(dateKey), QString::fromLatin1(date));
  // DOW is stored counting from 0, while Weekday counts from 1. A Weekday of 1 is stored as 0, and
  // a stored 0 reads back as 1.
  change.Weekday = store.ReadInteger(section, dowKey, change.Weekday - 1) + 1;
  const QByteArray time = store.ReadText(section, timeKey, ClockChangeTimeText(change));
  if (!ReadTime(time, change))
    problems << QStringLiteral("%1 \"%2\" is not a time (hh:nn:ss)")
                    .arg(QString::fromLatin1(timeKey), QString::fromLatin1(time));
}

// Text values and integer values differ only in the Integer flag, which the faces use. Both are
// written as text.
StoredValue Text(const QByteArray& key, const QByteArray& text) {
  return {key, text, false};
}

StoredValue Integer(const QByteArray& key, int value) {
  return {key, QByteArray::number(value), true};
}

// Every value goes through one Update call. The section either receives all the keys or, if the
// write throws, none of them.
void WriteValues(ConfigStore& store, const QByteArray& section, const QList<StoredValue>& values) {
  // A section name made only of blanks counts as empty and writes nothing.
  if (section.trimmed().isEmpty()) return;
  store.Update([&](IniDocument& doc) {
    for (const StoredValue& v : values) doc.SetValue(section, v.Key, v.Text);
  });
}

// Drops the first zero byte and everything after it. A field with no zero byte is returned whole.
QByteArray UpToZeroByte(const QByteArray& field) {
  const qsizetype zero = field.indexOf('\0');
  return zero < 0 ? field : field.left(zero);
}

}  // namespace

// For example, Day 25, Month 3 and EveryYear give "25.03.xx". With Year 26 and no EveryYear, the
// result is "25.03.26".
QByteArray ClockChangeDateText(const ClockChange& c) {
  return TwoDigits(c.Day) + DateSeparator + TwoDigits(c.Month) + DateSeparator +
         (c.EveryYear ? EveryYearText : TwoDigits(c.Year));
}

QByteArray ClockChangeTimeText(const ClockChange& c) {
  return TwoDigits(c.Hour) + ':' + TwoDigits(c.Minute) + ':' + TwoDigits(c.Second);
}

// The two clock changes are read first, so their date or time problems come before anything else.
// Integer keys that are missing or do not read keep the struct's defaults.
DisplaySettingsLoad LoadDisplaySettings(const ConfigStore& store, const QByteArray& section) {
  DisplaySettingsLoad load;
  DisplaySettings& s = load.Settings;
  LoadClockChange(store, section, Date1Key, Dow1Key, Time1Key, s.WinterToSummer, load.Problems);
  LoadClockChange(store, section, Date2Key, Dow2Key, Time2Key, s.SummerToWinter, load.Problems);
  s.SummerOffsetHours = store.ReadInteger(section, SummerHoursKey, s.SummerOffsetHours);
  s.SummerOffsetMinutes = store.ReadInteger(section, SummerMinutesKey, s.SummerOffsetMinutes);
  s.WinterOffsetHours = store.ReadInteger(section, WinterHoursKey, s.WinterOffsetHours);
  s.WinterOffsetMinutes = store.ReadInteger(section, WinterMinutesKey, s.WinterOffsetMinutes);
  s.Brightness = store.ReadInteger(section, BrightKey, s.Brightness);
  s.Language = store.ReadInteger(section, LangKey, s.Language);
  s.TimeFormat = store.ReadInteger(section, FormatKey, s.TimeFormat);
  // The limit check runs only when every date and time parsed. Problems therefore holds either
  // parse failures or limit failures, never both.
  if (load.Problems.isEmpty()) load.Problems = CheckDisplaySettings(s);
  return load;
}

// The order of this list is the order in which the keys are written and listed. The DOW values are
// converted back to the stored form, which counts from 0.
QList<StoredValue> DisplaySettingsValues(const DisplaySettings& s) {
  return {
      Text(Date1Key, ClockChangeDateText(s.WinterToSummer)),
      Integer(Dow1Key, s.WinterToSummer.Weekday - 1),
      Text(Time1Key, ClockChangeTimeText(s.WinterToSummer)),
      Text(Date2Key, ClockChangeDateText(s.SummerToWinter)),
      Integer(Dow2Key, s.SummerToWinter.Weekday - 1),
      Text(Time2Key, ClockChangeTimeText(s.SummerToWinter)),
      Integer(SummerHoursKey, s.SummerOffsetHours),
      Integer(SummerMinutesKey, s.SummerOffsetMinutes),
      Integer(WinterHoursKey, s.WinterOffsetHours),
      Integer(WinterMinutesKey, s.WinterOffsetMinutes),
      Integer(BrightKey, s.Brightness),
      Integer(LangKey, s.Language),
      Integer(FormatKey, s.TimeFormat),
  };
}

void SaveDisplaySettings(ConfigStore& store, const QByteArray& section,
                         const DisplaySettings& settings) {
  WriteValues(store, section, DisplaySettingsValues(settings));
}

StoredNetworkSettings LoadNetworkSettings(const ConfigStore& store, const QByteArray& section) {
  StoredNetworkSettings s;
  // The Dhcp default comes from the struct, which is false. Address texts are kept exactly as
  // stored, and converting them is left to ToNetworkSettings.
  s.Dhcp = store.ReadBool(section, DhcpKey, s.Dhcp);
  s.Ip = store.ReadText(section, DipKey);
  s.Mask = store.ReadText(section, NetMaskKey);
  s.Gateway = store.ReadText(section, GatewayKey);
  s.Ntp1 = store.ReadText(section, Ntp1Key);
  s.Ntp2 = store.ReadText(section, Ntp2Key);
  s.Ntp3 = store.ReadText(section, Ntp3Key);
  s.Stratum = store.ReadInteger(section, StratumKey, s.Stratum);
  s.NtpInterval = store.ReadInteger(section, NtpIntervalKey, s.NtpInterval);
  s.Mac = store.ReadText(section, MacKey);
  s.Type = store.ReadText(section, TypeKey);
  s.Software = store.ReadText(section, SoftwareKey);
  s.NetSoftware = store.ReadText(section, NetSoftwareKey);
  return s;
}

// Built once on first call and shared by every caller after that.
const QList<QByteArray>& ReportedIdentityKeys() {
  static const QList<QByteArray> keys{MacKey, TypeKey, SoftwareKey, NetSoftwareKey};
  return keys;
}

QList<StoredValue> NetworkSettingsValues(const StoredNetworkSettings& s) {
  // DHCP is written as the text "1" or "0" rather than as an Integer entry. Stratum and NTPi are
  // the only integers in this list.
  return {
      Text(DhcpKey, s.Dhcp ? "1" : "0"),
      Text(DipKey, s.Ip),
      Text(NetMaskKey, s.Mask),
      Text(GatewayKey, s.Gateway),
      Text(Ntp1Key, s.Ntp1),
      Text(Ntp2Key, s.Ntp2),
      Text(Ntp3Key, s.Ntp3),
      Integer(StratumKey, s.Stratum),
      Integer(NtpIntervalKey, s.NtpInterval),
      Text(MacKey, s.Mac),
      Text(TypeKey, s.Type),
      Text(SoftwareKey, s.Software),
      Text(NetSoftwareKey, s.NetSoftware),
  };
}

void SaveNetworkSettings(ConfigStore& store, const QByteArray& section,
                         const StoredNetworkSettings& settings) {
  WriteValues(store, section, NetworkSettingsValues(settings));
}

NetworkSettingsConversion ToNetworkSettings(const StoredNetworkSettings& stored) {
  NetworkSettingsConversion result;
  NetworkSettings& n = result.Settings;
  n.Dhcp = stored.Dhcp;
  // Pairs each stored text with the octets it fills. The keys array that follows lists the
  // matching key at the same index, so index i names the failing field in the error. Both arrays
  // must keep the same order and hold six entries.
  const std::pair<const QByteArray*, Ipv4Octets*> fields[] = {
      {&stored.Ip, &n.Ip},     {&stored.Mask, &n.Mask}, {&stored.Gateway, &n.Gateway},
      {&stored.Ntp1, &n.Ntp1}, {&stored.Ntp2, &n.Ntp2}, {&stored.Ntp3, &n.Ntp3}};
  const QByteArray* keys[] = {&DipKey, &NetMaskKey, &GatewayKey, &Ntp1Key, &Ntp2Key, &Ntp3Key};
  for (int i = 0; i < 6; ++i) {
    const QByteArray& text = *fields[i].first;
    // An empty field is what the page shows as 0.0.0.0 once it has been left.
    const auto octets = text.trimmed().isEmpty() ? Ipv4Octets{} : Ipv4FromFieldText(text);
    // Stops at the first address that does not convert. Fields after it, and the stratum and
    // interval, are left at their defaults.
    if (!octets) {
      result.Error = QStringLiteral("%1 \"%2\" is not an address")
                         .arg(QString::fromLatin1(*keys[i]), QString::fromLatin1(text));
      return result;
    }
    *fields[i].second = *octets;
  }
  // The stratum is checked only after all six addresses have converted. Only the first failure is
  // reported.
  if (stored.Stratum < MinNtpStratum || stored.Stratum > MaxNtpStratum) {
    result.Error = QStringLiteral("the NTP stratum %1 is not %2-%3")
                       .arg(stored.Stratum)
                       .arg(MinNtpStratum)
                       .arg(MaxNtpStratum);
    return result;
  }
  if (stored.NtpInterval < 0 || stored.NtpInterval > MaxNtpInterval) {
    result.Error = QStringLiteral("the NTP interval %1 is not 0-%2")
                       .arg(stored.NtpInterval)
                       .arg(MaxNtpInterval);
    return result;
  }
  // Stratum and interval are copied only after both have passed their range checks.
  n.Stratum = stored.Stratum;
  n.NtpInterval = stored.NtpInterval;
  return result;
}

void SetAddressTexts(StoredNetworkSettings& s, const NetworkSettings& n) {
  s.Ip = Ipv4ToText(n.Ip);
  s.Mask = Ipv4ToText(n.Mask);
  s.Gateway = Ipv4ToText(n.Gateway);
  s.Ntp1 = Ipv4ToText(n.Ntp1);
  s.Ntp2 = Ipv4ToText(n.Ntp2);
  s.Ntp3 = Ipv4ToText(n.Ntp3);
}

// Every field is filled from the reply, including the reported identity fields, so the result can
// be saved whole with SaveNetworkSettings.
StoredNetworkSettings StoredFromInformation(const DisplayInformation& info) {
  StoredNetworkSettings s;
  const NetworkSettings& n = info.Network;
  s.Dhcp = n.Dhcp;
  SetAddressTexts(s, n);
  s.Stratum = n.Stratum;
  s.NtpInterval = n.NtpInterval;
  s.Mac = MacToText(info.Mac);
  // The character fields come from a fixed-size reply and may carry zero-byte padding. For
  // example, "ABC" followed by zero bytes is kept as "ABC".
  s.Type = UpToZeroByte(info.Type);
  s.Software = UpToZeroByte(info.Software);
  s.NetSoftware = UpToZeroByte(info.NetSoftware);
  return s;
}

}  // namespace pannotar
