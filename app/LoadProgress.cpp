/*
 * Shows how far a log file has been read in a window-modal progress dialog, which appears only
 * once a load has lasted kShowAfterMs. Step is called repeatedly with bytes done and total, and
 * returns false once the user cancels.
 */
#include "app/LoadProgress.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProgressDialog>

namespace spectr {

// The clock is a replaceable function; by default it counts milliseconds from its first call,
// using a timer started once.
std::function<std::int64_t()> LoadClockMs = [] {
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return static_cast<std::int64_t>(timer.elapsed());
};

LoadProgressWindow::LoadProgressWindow(QWidget* parent, QString fileName)
    : parent_(parent), fileName_(std::move(fileName)), start_(LoadClockMs()) {}

LoadProgressWindow::~LoadProgressWindow() = default;

bool LoadProgressWindow::Step(std::uint64_t done, std::uint64_t total) {
    if (!dialog_) {
        // The last report needs no window: the load is over.
        if (done >= total || LoadClockMs() - start_ < kShowAfterMs)
            return true;
        dialog_ = std::make_unique<QProgressDialog>(parent_);
        dialog_->setObjectName(QStringLiteral("LoadProgress"));
        dialog_->setWindowTitle(QCoreApplication::translate("spectr", "Открытие лог-файла"));
        dialog_->setLabelText(QCoreApplication::translate("spectr", "Чтение файла %1…").arg(QFileInfo(fileName_).fileName()));
        dialog_->setCancelButtonText(QCoreApplication::translate("spectr", "Отмена"));
        dialog_->setWindowModality(Qt::WindowModal);
        // With auto-close and auto-reset off, reaching 1000 neither hides nor resets the dialog.
        dialog_->setAutoClose(false);
        dialog_->setAutoReset(false);
        dialog_->setMinimumDuration(0); // the half second has passed already
        dialog_->setRange(0, 1000);
        dialog_->show();
    }
    if (dialog_->wasCanceled())
        return false;
    // Per mille: a file of several gigabytes does not fit the dialog's int range.
    const int permille = total ? static_cast<int>(done * 1000 / total) : 1000;
    dialog_->setValue(permille);
    // Processing events repaints the dialog and lets a Cancel click register, so cancellation is
    // checked again afterwards.
    QCoreApplication::processEvents();
    return !dialog_->wasCanceled();
}

} // namespace spectr
