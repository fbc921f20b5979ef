#pragma once

#include <QLabel>
#include <QSpinBox>

#include "lang/language_table.h"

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

// The text of SettingsDialog/`key` (or `section`/`key`) on `widget`; a key the file lacks leaves
// the design text in place rather than an empty caption.
template <typename T>
void SetText(const LanguageTable& language, T* widget, const char* key,
             const char* section = "SettingsDialog") {
  if (language.Find(section, key)) widget->setText(language.Str(section, key));
}

}  // namespace pannotar::settings_widgets
