#pragma once

#include <vector>

namespace pannotar {

// The command line for a QGuiApplication that draws without a display: the program's arguments
// with "-platform offscreen" added (it wins over QT_QPA_PLATFORM), for the font behind the LEDs.
// Creating it also keeps the toolkit's start-up warnings (a server without a runtime folder, say)
// off the terminal the program prints to; critical messages still go to standard error.
// Keep it alive as long as the application: Qt holds on to the arguments.
class OffscreenGuiArguments {
 public:
  OffscreenGuiArguments(int argc, char** argv);
  int& Count() { return count_; }
  char** Values() { return values_.data(); }

 private:
  std::vector<char*> values_;
  int count_ = 0;
};

}  // namespace pannotar
