#include "demo.h"

#include <QTextStream>

namespace pannotar {

int RunDemo(const QString&) {
  QTextStream(stderr) << "pannotar: --demo is not available in this build\n";
  return 2;
}

}  // namespace pannotar
