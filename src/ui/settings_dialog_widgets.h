#pragma once

#include <QLabel>
#include <QSpinBox>

// Building blocks of the settings dialog's pages: every control is created under its name.
namespace pannotar::settings_widgets {

template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QLatin1String(name));
  return widget;
}

inline QLabel* NewLabel(const char* name, const char* text) {
  return Named(new QLabel(QLatin1String(text)), name);
}

inline QSpinBox* NewSpin(const char* name, int minimum, int maximum) {
  auto* spin = Named(new QSpinBox, name);
  spin->setRange(minimum, maximum);
  return spin;
}

}  // namespace pannotar::settings_widgets
