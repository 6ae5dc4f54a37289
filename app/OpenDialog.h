#pragma once
// OpenDialog1: the dialog that picks a log file to view.
//
// The dialog keeps the class library's shape (a filter "description|mask", a default
// extension, the chosen FileName and a confirmation event raised on acceptance); the modal
// window itself runs through ExecuteOpenDialog, which tests replace. The save dialog of the
// recorder shares the helpers below.

#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <optional>

class QFileDialog;
class QWidget;

namespace spectr {

class OpenLogDialog {
public:
    QString Filter = QStringLiteral(QT_TRANSLATE_NOOP("spectr", "Файлы данных VYSK v2 (*.vy2)|*.vy2"));
    QString DefaultExt = QStringLiteral(".vy2");
    // The chosen file; before a run, the dialog starts in this file's directory.
    QString FileName;
    // Every file chosen (several may be, read as one log); empty when the dialog gave only
    // FileName.
    QStringList Files;

    // Runs the dialog; on acceptance stores FileName and raises OnCanClose. Returns whether a
    // file was accepted.
    bool Execute(QWidget* parent);
    std::function<void(OpenLogDialog* Sender, bool& CanClose)> OnCanClose;
};

// Shows a modal open dialog for an existing file; returns the chosen path, or nothing when
// cancelled. Replaceable by tests.
extern std::function<std::optional<QString>(OpenLogDialog& dialog, QWidget* parent)> ExecuteOpenDialog;

// The Qt form of a filter "description|mask|description|mask": "description (mask);;...".
QString QtNameFilter(const QString& filter);

// Gives `dlg` the filter and default extension (".vy2" or "vy2"), runs it modally and returns
// the chosen file, or nothing when cancelled.
std::optional<QString> RunFileDialog(QFileDialog& dlg, const QString& filter, const QString& defaultExt);

// The dialogs' Execute: asks `run` for a file; on acceptance stores it in FileName and lets
// OnCanClose veto. Returns whether a file was accepted.
template <class Dialog, class Runner>
bool ExecuteFileDialog(Dialog& d, QWidget* parent, const Runner& run) {
    const std::optional<QString> chosen = run(d, parent);
    if (!chosen)
        return false;
    d.FileName = *chosen;
    bool canClose = true;
    if (d.OnCanClose)
        d.OnCanClose(&d, canClose);
    return canClose;
}

// A file name from a dialog, a drop or the command line as a path for the file functions.
std::filesystem::path ToPath(const QString& name);

// Why `name` cannot be written as a file ("это именованный канал (FIFO), а не обычный файл"):
// it is a folder, a named pipe, a device or a socket (a FIFO would hold the window until
// something reads it). Nothing for a regular file or a name that does not exist yet. Looks
// without opening anything.
std::optional<QString> NotWritableReason(const QString& name);

// Writes `bytes` as the whole file `name` the way every file of the window is written: what is
// not a regular file is refused with the reason, nothing ever waits on a FIFO, and a failure
// leaves no empty or cut file. The reason for the user, or nothing when written.
std::optional<QString> WriteWholeFile(const QString& name, const QByteArray& bytes);

} // namespace spectr
