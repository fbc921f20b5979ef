#include "lang/language_keys.h"

#include <initializer_list>

namespace pannotar {

namespace {

void AddAll(QList<LanguageEntry>& entries, const QByteArray& section,
            std::initializer_list<const char*> keys) {
  for (const char* key : keys) entries.append({section, key});
}

}  // namespace

const QList<LanguageEntry>& LanguageEntries() {
  static const QList<LanguageEntry> entries = [] {
    QList<LanguageEntry> e;
    AddAll(e, "Messages",
           {"msg01", "msg02", "msg03", "msg04", "msg05",        "msg06",  "msg07", "msg08",
            "msg09", "msg10", "msg11", "msg12", "msg13",        "msg14",  "msg15", "msg16",
            "msg17", "msg18", "msg19", "msg20", "manydisplays", "baddate"});
    AddAll(e, "Menu",
           {"Menu1", "Item1", "Item2", "Item3", "Item4", "Item5", "Item6", "Item7", "Item9",
            "Item10", "Menu2", "Item11"});
    // The board preview under the editor: its menu item, its pass length, its commands and what
    // it says without its font.
    AddAll(e, "Menu", {"Item12"});
    // Options -> History: its menu item and the dialog.
    AddAll(e, "Menu", {"Item13"});
    AddAll(e, "History",
           {"Title", "Display", "AllDisplays", "Time", "Actor", "Operation", "Displays", "Slot",
            "Message", "Close"});
    AddAll(e, "Dialogs", {"notresponding", "serialopen", "serialbusy", "netopen", "netbusy"});
    AddAll(e, "Main",
           {"retry",    "Nomessage", "verify1", "verify0", "sending", "mode1",   "mode2",
            "sound1",   "sound2",    "sound3",  "display", "message", "days",    "hours",
            "priority", "day",       "hour",    "minute",  "second",  "repeat",  "immediate",
            "tona",     "Period",    "send",    "header1", "header2", "header3", "ConfirmButton",
            "remove",   "soft",      "sliding"});
    // Serving many displays at once: the busy dialog's count and the displays that failed.
    AddAll(e, "Main", {"progress", "failed"});
    // The busy dialog's Cancel button.
    AddAll(e, "Main", {"cancel"});
    // The e-mail relay in the main window: a held-back confirmation, closing during a mail check,
    // and the relay run by another program.
    AddAll(e, "Main", {"confirmqueued", "closepending", "relayheld"});
    // The board preview strip under the editor.
    AddAll(e, "Main", {"onepass", "play", "pause", "nofont"});
    // The displays' health in the main window: a command waiting for the probes, the selector's
    // tooltips and the probes' reasons.
    AddAll(e, "Main",
           {"probewait", "healthonline", "healthoffline", "healthunknown", "healthlastseen",
            "healthnever", "healthreason", "healthnoanswer", "healthbadanswer", "healthbusy",
            "healthlinkfailed"});
    // The settings dialog's probe interval.
    AddAll(e, "SettingsDialog", {"ProbeSeconds"});
    AddAll(e, "SettingsDialog",
           {"Language",   "ProgSet",  "ComSet",    "RetryNo",   "port",       "advset",
            "tcpip",      "EmailSet", "EmailMode", "netset",    "bright",     "Lang",
            "Time",       "disset",   "swt2",      "swt1",      "after",      "at",
            "Displays",   "other",    "applyto",   "winoff",    "Popsrv",     "Username",
            "Password",   "Interval", "insub",     "Sender",    "MsgConfirm", "CheckingMail",
            "sumoff",     "only",     "disinf",    "scrolling", "beep",       "repeat",
            "sound",      "ldhcp",    "lip",       "lmask",     "lgateway",   "lntp1",
            "lntp2",      "lntp3",    "lstratum",  "linterval", "lenable",    "ldisable",
            "brefresh",   "sendset",  "display",   "msgrm",     "msgdm",      "wait",
            "request",    "opt1",     "opt2",      "allmsg",    "ruc",        "rcs",
            "rfs",        "aum",      "addlabel",  "adddisp",   "netsearch",  "ldtype",
            "devicetype", "lswver",   "SWver",     "lnetver",   "NetSW",      "lmac",
            "MAC",        "bok",      "bcancel",   "Dispname",  "serial",     "IP",
            "remdisp",    "Security", "secnone",   "sectls",    "secstarttls", "MailPort",
            "CAFile"});
    return e;
  }();
  return entries;
}

const QList<QByteArray>& LanguageListSections() {
  static const QList<QByteArray> sections = {"DaysOfWeek", "Lang", "Priority", "Period"};
  return sections;
}

}  // namespace pannotar
