#pragma once
// OpenDialog1: the dialog that picks a log file to view.
//
// The dialog keeps the class library's shape (a filter "description|mask", a default
// extension, the chosen FileName and a confirmation event raised on acceptance); the modal
// window itself runs through ExecuteOpenDialog, which tests replace.

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace spectr {

class TOpenDialog {
public:
    QString Filter = QStringLiteral("Файлы данных VYSK v2 (*.vy2)|*.vy2");
    QString DefaultExt = QStringLiteral(".vy2");
    // The chosen file; before a run, the dialog starts in this file's directory.
    QString FileName;

    // Runs the dialog; on acceptance stores FileName and raises OnCanClose. Returns whether a
    // file was accepted.
    bool Execute(QWidget* parent);
    std::function<void(TOpenDialog* Sender, bool& CanClose)> OnCanClose;
};

// Shows a modal open dialog for an existing file; returns the chosen path, or nothing when
// cancelled. Replaceable by tests.
extern std::function<std::optional<QString>(TOpenDialog& dialog, QWidget* parent)> ExecuteOpenDialog;

// The Qt form of a filter "description|mask|description|mask": "description (mask);;...".
QString QtNameFilter(const QString& filter);

} // namespace spectr
