#pragma once

// The names of ddata.ini's sections and program-wide keys. They are facts about the file, so they
// are named here and used only inside config/; the rest of the program goes through the typed
// operations of this folder. Names match without regard to case.

namespace pannotar::keys {

inline constexpr char Global[] = "Global";
inline constexpr char Email[] = "Email";
inline constexpr char Displays[] = "Displays";

// Global
inline constexpr char Language[] = "Language";
inline constexpr char Com[] = "Com";
inline constexpr char ComDevice[] = "ComDevice";
inline constexpr char Transfermode[] = "Transfermode";
inline constexpr char Port[] = "Port";
inline constexpr char Repeat[] = "Repeat";
inline constexpr char ParallelLinks[] = "ParallelLinks";
inline constexpr char RequestOnStartup[] = "RequestOnStartup";
inline constexpr char ProgramCode[] = "ProgramCode";
inline constexpr char SelectedDisplays[] = "SelectedDisplays";
inline constexpr char Left[] = "Left";
inline constexpr char Top[] = "Top";
inline constexpr char ShowPreview[] = "ShowPreview";
inline constexpr char HistoryDays[] = "HistoryDays";
inline constexpr char MqttBroker[] = "MqttBroker";
inline constexpr char SiteName[] = "SiteName";

// Email
inline constexpr char PopServer[] = "PopServer";
inline constexpr char Username[] = "Username";
inline constexpr char MailCheckInterval[] = "MailCheckInterval";
inline constexpr char SubjectMatch[] = "SubjectMatch";
inline constexpr char BeepMatch[] = "BeepMatch";
inline constexpr char SoundMatch[] = "SoundMatch";
inline constexpr char RepeatMatch[] = "RepeatMatch";
inline constexpr char SlideMatch[] = "SlideMatch";
inline constexpr char DisplaySender[] = "DisplaySender";
inline constexpr char DisplayAllMessages[] = "DisplayAllMessages";
inline constexpr char DisplayMode[] = "DisplayMode";
inline constexpr char RepeatMode[] = "RepeatMode";
inline constexpr char RepeatCount[] = "RepeatCount";
inline constexpr char BeepChecked[] = "BeepChecked";
inline constexpr char ScrollingChecked[] = "ScrollingChecked";
inline constexpr char SoundChecked[] = "SoundChecked";
inline constexpr char Security[] = "Security";  // none, tls or starttls
inline constexpr char CaFile[] = "CAFile";
// Email/Port is named by Port above, as Global/Port is.

// A display's section
inline constexpr char Serial[] = "serial";
inline constexpr char Ip[] = "IP";
inline constexpr char MessagePrefix[] = "Message";  // Message<n>: a stored slot's text

}  // namespace pannotar::keys
