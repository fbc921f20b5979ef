#pragma once

#include <stdexcept>

#include <QString>

namespace pannotar {

// Exit status of the tool.
inline constexpr int ExitOk = 0;
inline constexpr int ExitDisplayFailed = 1;  // a display did not acknowledge (or the link failed)
inline constexpr int ExitUsage = 2;          // bad command line or configuration; nothing was sent
// Stopped by SIGINT or SIGTERM (128 + SIGINT, as a shell reports an interrupted program); what was
// stored before the stop stays.
inline constexpr int ExitCancelled = 130;

// A usage or configuration error: the tool prints the one-line reason and exits with ExitUsage
// before any display is contacted.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const QString& reason)
      : std::runtime_error(reason.toStdString()), reason_(reason) {}
  const QString& Reason() const { return reason_; }

 private:
  QString reason_;
};

}  // namespace pannotar
