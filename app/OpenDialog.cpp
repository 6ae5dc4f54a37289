/*
 * Converts "description|mask" filters into Qt's form and runs a modal QFileDialog that picks one
 * or more existing log files. It also turns names into paths and writes whole files after refusing
 * anything that is not a regular file. ExecuteOpenDialog builds the dialog and RunFileDialog sets
 * its filter and suffix and runs it. OpenLogDialog::Execute clears Files and passes that runner to
 * ExecuteFileDialog, which stores FileName and consults OnCanClose. WriteWholeFile asks
 * NotWritableReason first, so a folder, FIFO, socket or device gets a reason for the user instead
 * of a write.
 */
#include "app/OpenDialog.h"

#include "platform/File.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace spectr {

QString QtNameFilter(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    // Parts are taken in pairs, and an odd trailing part with no mask is dropped:
    // "Logs|*.vy2|All|*" gives "Logs (*.vy2);;All (*)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString mask = parts[i + 1];
        mask.replace(QLatin1Char(';'), QLatin1Char(' ')); // "*.a;*.b" lists masks with blanks in Qt
        const QString& desc = parts[i];
        // Qt reads the masks from the brackets at the end of the description.
        out << (desc.endsWith(QLatin1Char('(') + mask + QLatin1Char(')'))
                    ? desc
                    : desc + QStringLiteral(" (") + mask + QLatin1Char(')'));
    }
    return out.join(QStringLiteral(";;"));
}

std::optional<QString> RunFileDialog(QFileDialog& dlg, const QString& filter, const QString& defaultExt) {
    // The designed filters have English translations; another text is shown as it is.
    dlg.setNameFilter(QtNameFilter(QCoreApplication::translate("spectr", filter.toUtf8().constData())));
    // Only one leading dot is stripped, so ".vy2" and "vy2" both give the suffix "vy2".
    QString suffix = defaultExt;
    if (suffix.startsWith(QLatin1Char('.')))
        suffix.remove(0, 1);
    dlg.setDefaultSuffix(suffix);
    // An accepted dialog with no selection counts as a cancel, and only the first chosen file is
    // returned.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return std::nullopt;
    return dlg.selectedFiles().first();
}

std::filesystem::path ToPath(const QString& name) {
#ifdef Q_OS_WIN
    return std::filesystem::path(name.toStdWString());
#else
    // QFile::encodeName gives the bytes in the file system's encoding rather than plain UTF-8.
    return std::filesystem::path(QFile::encodeName(name).toStdString());
#endif
}

std::optional<QString> NotWritableReason(const QString& name) {
    const std::error_code ec = platform::NotWritableAsFile(ToPath(name));
    if (!ec)
        return std::nullopt;
    // Any other error code keeps this first label, so every non-regular kind that is not matched
    // below is named this way.
    const char* what = QT_TRANSLATE_NOOP("spectr", "устройство");
    if (ec == std::errc::is_a_directory)
        what = QT_TRANSLATE_NOOP("spectr", "папка");
    else if (ec == platform::SpecialFile::Fifo)
        what = QT_TRANSLATE_NOOP("spectr", "именованный канал (FIFO)");
    else if (ec == platform::SpecialFile::Socket)
        what = QT_TRANSLATE_NOOP("spectr", "сокет");
    // QT_TRANSLATE_NOOP only marks the texts, so `what` is translated here, at run time.
    return QCoreApplication::translate("spectr", "это %1, а не обычный файл")
        .arg(QCoreApplication::translate("spectr", what));
}

std::optional<QString> WriteWholeFile(const QString& name, const QByteArray& bytes) {
    if (auto reason = NotWritableReason(name))
        return reason;
    if (const std::error_code ec =
            platform::WriteWholeFile(ToPath(name), bytes.constData(), static_cast<std::size_t>(bytes.size())))
        return QString::fromStdString(ec.message());
    return std::nullopt;
}

std::function<std::optional<QString>(OpenLogDialog&, QWidget*)> ExecuteOpenDialog =
    [](OpenLogDialog& d, QWidget* parent) -> std::optional<QString> {
    QFileDialog dlg(parent);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    // Several files may be chosen: a night recorded in parts opens as one log.
    dlg.setFileMode(QFileDialog::ExistingFiles);
    if (!d.FileName.isEmpty())
        dlg.setDirectory(QFileInfo(d.FileName).absolutePath());
    // Files is filled only on acceptance, and Execute has cleared it, so after a cancel it stays
    // empty.
    std::optional<QString> first = RunFileDialog(dlg, d.Filter, d.DefaultExt);
    if (first)
        d.Files = dlg.selectedFiles();
    return first;
};

bool OpenLogDialog::Execute(QWidget* parent) {
    Files.clear();
    return ExecuteFileDialog(*this, parent, ExecuteOpenDialog);
}

} // namespace spectr
