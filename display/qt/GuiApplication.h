#pragma once
// Pictures with text need fonts, and fonts a GUI application; a command-line tool needs no
// display for them.

#include <QGuiApplication>

#include <memory>
#include <string>
#include <string_view>

namespace spectr {

// The GUI application to draw with: a new one on the offscreen platform (unless
// QT_QPA_PLATFORM names another) when no application runs, to be kept while drawing; nothing
// when a GUI application runs already. Nothing, with `error` set to "WHAT needs a GUI
// application", when another kind of application runs.
std::unique_ptr<QGuiApplication> EnsureGuiApplication(std::string_view what, std::string& error);

// After a command-line tool made its application: numbers printed with the C library keep a
// decimal point, and the system's error texts stay English, whatever the desktop's locale.
void KeepCLocaleForNumbersAndReasons();

} // namespace spectr
