// Log viewing and replay in the main window: opening a log file, selecting a record with the
// slider, replaying one record per tick, and opening logs that come from outside the window
// (a file dropped on it, a file named on the command line).

#include "app/LogView.h"

#include "app/ImageList.h"
#include "app/Application.h"
#include "app/OpenDialog.h"
#include "app/overview/OverviewWindow.h"
#include "app/overview/RecordBar.h"
#include "app/core/CommandLine.h"
#include "app/MainWindow.h"
#include "display/PlotGeometry.h"
#include "logfiles/LogOnDemand.h"
#include "logfiles/NearestSpectrum.h"
#include "logfiles/PathText.h"

#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSlider>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>

namespace spectr {

namespace {

const char* const kCannotOpen = QT_TRANSLATE_NOOP("spectr", "Невозможно открыть файл");

// PlayBtn shows the picture of LinkStartBtn while stopped and that of PauseBtn while playing.
constexpr ToolbarPicture kPlayPicture = ToolbarPicture::Triangle;
constexpr ToolbarPicture kPausePicture = ToolbarPicture::TwoBars;

// How far into a log its first spectrum record is looked for when it opens: a recording has
// one in its first records; a log of parameter records only opens on its first record.
constexpr std::uint64_t kFirstSpectrumSearch = 8 * OnDemandLog::kBlockRecords;

// The open file's deletion is told once.
bool DeletionTold = false;
bool RenameTold = false;

// The window's keys and drops for log viewing, watched from outside the window's own event
// handlers: Space on the focused track bar plays and stops; a .vy2 file dropped anywhere on
// the window (the memo included, which would otherwise paste the file's address) is opened.
class LogViewInput final : public QObject {
public:
    explicit LogViewInput(TForm1* form) : QObject(form), form_(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        switch (e->type()) {
        case QEvent::KeyPress:
            return keyPress(watched, static_cast<QKeyEvent*>(e));
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* d = static_cast<QDragMoveEvent*>(e);
            if (DroppedLogFiles(d->mimeData()).isEmpty())
                return false;
            d->acceptProposedAction();
            return true;
        }
        case QEvent::Drop: {
            auto* d = static_cast<QDropEvent*>(e);
            const QStringList files = DroppedLogFiles(d->mimeData());
            if (files.isEmpty())
                return false;
            d->acceptProposedAction();
            // Several files dropped together are one log.
            Guarded([&] { files.size() == 1 ? form_->OpenLogFromOutside(files.front()) : form_->OpenLogFromOutside(files); });
            return true;
        }
        default:
            return false;
        }
    }

private:
    bool keyPress(QObject* watched, QKeyEvent* k) {
        if (k->key() == Qt::Key_B && (k->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
            ModeName == kModeViewing && ControlsVisible) {
            if (!k->isAutoRepeat())
                Guarded([this] { form_->toggleRecordBar(); });
            return true;
        }
        if (k->key() == Qt::Key_O && (k->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
            ModeName == kModeViewing) {
            if (!k->isAutoRepeat())
                Guarded([this] { form_->showOverview(); });
            return true;
        }
        if (k->key() != Qt::Key_Space || (k->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        // While a replay runs the track bar is disabled and cannot hold the focus, so the
        // window itself keeps it for the Space that stops the replay.
        const bool onTrackBar = watched == form_->TrackBar;
        const bool stopFromWindow = watched == form_ && Playing;
        if (!onTrackBar && !stopFromWindow)
            return false;
        if (!k->isAutoRepeat())
            Guarded([this] { form_->PlayBtnClick(form_->PlayBtn); });
        return true;
    }

    TForm1* form_;
};

} // namespace

std::optional<QString> DroppedLogFile(const QMimeData* mime) {
    const QStringList files = DroppedLogFiles(mime);
    if (files.size() != 1)
        return std::nullopt;
    return files.front();
}

QStringList DroppedLogFiles(const QMimeData* mime) {
    if (!mime || !mime->hasUrls())
        return {};
    QStringList files;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile())
            return {};
        const QString file = url.toLocalFile();
        if (!file.endsWith(QStringLiteral(".vy2"), Qt::CaseInsensitive))
            return {};
        files << file;
    }
    return files;
}

std::optional<QString> NotAFileReason(const QString& path) {
    std::error_code ec;
    const std::filesystem::file_type type = std::filesystem::status(ToPath(path), ec).type();
    const char* what = nullptr;
    switch (type) {
    case std::filesystem::file_type::fifo:
        what = QT_TRANSLATE_NOOP("spectr", "именованный канал (FIFO)");
        break;
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::block:
        what = QT_TRANSLATE_NOOP("spectr", "устройство");
        break;
    case std::filesystem::file_type::socket:
        what = QT_TRANSLATE_NOOP("spectr", "сокет");
        break;
    default:
        return std::nullopt;
    }
    return QCoreApplication::translate("spectr", "«%1» — %2, а не файл журнала.")
        .arg(QDir::toNativeSeparators(path), QCoreApplication::translate("spectr", what));
}

int TrackBarPageStep(std::size_t count) {
    return static_cast<int>(std::clamp<std::size_t>(count / 100, 10, INT_MAX));
}

void TForm1::setUpLogViewing() {
    OpenDialog1 = std::make_unique<OpenLogDialog>();
    OpenDialog1->OnCanClose = [this](OpenLogDialog* s, bool& canClose) { OpenDialog1CanClose(s, canClose); };
    setAcceptDrops(true);
    auto* input = new LogViewInput(this);
    installEventFilter(input);
    TrackBar->installEventFilter(input);
    Memo1->viewport()->installEventFilter(input);
    TrackBar->setFocusPolicy(Qt::StrongFocus);
    RecordBar1 = new RecordBar(*session_, this);
}

// Key B: the record bar on or off; the slider gives it room.
void TForm1::toggleRecordBar() {
    RecordBar1->setEnabledByUser(!RecordBar1->enabledByUser());
    alignControls();
    showRecordInBar();
}

void TForm1::showRecordInBar() {
    const int position = TrackBar->value();
    if (Records.empty() || position < 0 || static_cast<std::size_t>(position) >= Records.size()) {
        RecordBar1->showNothing();
        return;
    }
    // Read again rather than taken from Snapshot: after a load the slider's record has not
    // been selected yet. A cached block makes this cheap.
    const std::size_t before = Records.size();
    const std::optional<TMeasureRecord> record = Records.record(static_cast<std::size_t>(position));
    if (Records.size() != before) {
        showLogChange();
        return;
    }
    if (record)
        RecordBar1->showRecord(static_cast<std::size_t>(position), Records.size(), *record);
    else
        RecordBar1->showNothing();
}

// ---- Open ---------------------------------------------------------------------------------

void TForm1::OpenFileBtnClick(QObject*) {
    if (Playing)
        PlayBtnClick(PlayBtn);
    OpenDialog1->Execute(this);
}

void TForm1::OpenDialog1CanClose(OpenLogDialog* Sender, bool& CanClose) {
    CanClose = true; // the dialog's choice is never refused
    if (Sender->Files.size() > 1)
        showLogFiles(Sender->Files);
    else
        showLogFile(Sender->FileName);
}

bool TForm1::showLogFile(const QString& FileName) { return showLogFiles(QStringList{FileName}); }

// Loads the files and, when they gave records, shows them as loaded: title, slider, play
// button, and the first spectrum record.
bool TForm1::showLogFiles(const QStringList& FileNames) {
    if (!OpenFiles(FileNames) || Records.empty())
        return false;
    LogFollowTmr->setEnabled(true);
    const QString first = Records.IsSet() ? QString::fromStdU16String(Records.paths().front().u16string())
                                          : FileNames.front();
    logTitle_ = QDir::toNativeSeparators(QFileInfo(first).absoluteFilePath());
    setWindowTitle(QCoreApplication::translate("spectr", AppCaption) + logTitle_);
    TrackBar->setEnabled(true);
    PlayBtn->setEnabled(true);
    ClearCanvas();
    showFirstSpectrum();
    return true;
}

// A log opens on its first curve, with the values of the parameter record before it and the
// viewing mode's name in the memo: the slider goes to the first spectrum record (the first
// record when none comes early) and selects it, even where it already stood.
void TForm1::showFirstSpectrum() {
    const std::size_t before = Records.size();
    const auto isSpectrum = [before](std::uint64_t i) {
        if (Records.size() != before)
            return false; // cut short under the search: the selection below tells
        const std::optional<TMeasureRecord> r = Records.record(static_cast<std::size_t>(i));
        return r && r->Kind == kKindSpectrum;
    };
    const std::uint64_t first = NearestSpectrum(0, Records.size(), isSpectrum, kFirstSpectrumSearch).value_or(0);
    const int position = static_cast<int>(std::min<std::uint64_t>(first, INT_MAX));
    if (TrackBar->value() != position)
        TrackBar->setValue(position); // selects it
    else
        TrackBarChange(TrackBar);
}

bool TForm1::OpenFile(const QString& FileName) { return OpenFiles(QStringList{FileName}); }

bool TForm1::OpenFiles(const QStringList& FileNames) {
    if (FileNames.isEmpty())
        return false;
    // Told before anything opens it: reading a pipe would wait for a writer, and the window
    // with it. (The files of a set are looked at the same way, each, as the set opens.)
    if (FileNames.size() == 1) {
        if (const std::optional<QString> reason = NotAFileReason(FileNames.front())) {
            ShowException(QString::fromUtf8(kCannotOpen) + QLatin1Char('\n') + *reason);
            return false;
        }
    }
    // Only the sizes are looked at: the records are read as the slider reaches them, so a log
    // of any length opens at once. One name of a rotation set opens the whole set.
    std::vector<std::filesystem::path> names;
    for (const QString& name : FileNames)
        names.push_back(ToPath(name));
    const OnDemandOpen r = session_->openLog(names);
    if (r.Status == LoadStatus::OpenFailed) {
        // Missing, locked, no access, not a regular file: everything stays as it was.
        QString text = QCoreApplication::translate("spectr", kCannotOpen);
        for (const std::string& note : r.Notes)
            text += QLatin1Char('\n') + QString::fromStdString(note);
        ShowException(text);
        return false;
    }
    // From here the old file is gone. A partial tail keeps the whole records before it; an
    // empty file leaves none.
    CloseLogOverview();
    DeletionTold = false;
    RenameTold = false;
    LogFollowTmr->setEnabled(false);
    if (Records.empty()) {
        showNothingLoaded();
    } else {
        TrackBar->setPageStep(TrackBarPageStep(Records.size()));
        // The position is kept; one beyond the new end moves to it, and that position change
        // selects the record there.
        TrackBar->setMaximum(static_cast<int>(std::min<std::size_t>(Records.size() - 1, INT_MAX)));
    }
    if (!r.ok())
        ShowException(QString::fromStdString(r.Message));
    return !Records.empty();
}

// The state of a window with no log loaded, after a load that ended with no records.
void TForm1::showNothingLoaded() {
    CloseLogOverview();
    LogFollowTmr->setEnabled(false);
    RecordBar1->showNothing();
    TrackBar->setEnabled(false);
    PlayBtn->setEnabled(false);
    TrackBar->setRange(0, 1);
    TrackBar->setValue(0);
    logTitle_.clear();
    updateTitle();
    ClearCanvas();
}

// ---- Select, play, tick ---------------------------------------------------------------------

void TForm1::TrackBarChange(QObject*) {
    if (Records.empty())
        return;
    const int position = TrackBar->value();
    if (position < 0 || static_cast<std::size_t>(position) >= Records.size())
        return; // the slider never reaches past the records; nothing to select if it did
    const std::size_t before = Records.size();
    std::optional<TMeasureRecord> record = Records.record(static_cast<std::size_t>(position));
    if (!record || Records.size() != before) {
        // The file was cut short under the slider, or a read failed: told, and the slider
        // brought within the file (which may select another record by itself).
        showLogChange();
        if (!record || TrackBar->value() != position)
            return;
    }
    // Replayed records take the live replies' way to the screen (the record bar among those
    // told), without being counted or logged; a spectrum record with the values of the
    // parameter record before it, wherever the slider came from.
    session_->showRecord(*record, static_cast<std::size_t>(position));
    if (Records.IsSet())
        showRecordSource(static_cast<std::size_t>(position));
}

void TForm1::showRecordSource(std::size_t position) {
    const LogMember* member = Records.memberOf(position);
    if (!member)
        return;
    logTitle_ = QDir::toNativeSeparators(QFileInfo(QString::fromStdU16String(member->Path.u16string())).absoluteFilePath()) +
                QCoreApplication::translate("spectr", " (файл %1 из %2)")
                    .arg(Records.memberIndexOf(position) + 1)
                    .arg(Records.memberCount());
    updateTitle();
}

void TForm1::PlayBtnClick(QObject*) {
    Playing = !Playing;
    if (Playing) {
        ReplayTmr->setEnabled(true);
        // A disabled control loses the focus to the next one in the chain, which may be a
        // toolbar button that Space would press; the window keeps it instead.
        if (focusWidget() == TrackBar)
            setFocus(Qt::OtherFocusReason);
        TrackBar->setEnabled(false);
        setPicture(PlayBtn, kPausePicture);
    } else {
        ReplayTmr->setEnabled(false);
        TrackBar->setEnabled(true);
        setPicture(PlayBtn, kPlayPicture);
        if (focusWidget() == this && TrackBar->isVisible())
            TrackBar->setFocus(Qt::OtherFocusReason);
    }
}

void TForm1::ReplayTmrTimer() {
    int next = TrackBar->value() + 1;
    if (next > TrackBar->maximum())
        next = 0;
    TrackBar->setValue(next);
}

// ---- A log that changes while open ---------------------------------------------------------------

// A recording still writing the file adds records at the slider's end; a file cut short or
// deleted is told once, and the slider never reaches past what the file holds.
void TForm1::LogFollowTmrTimer() {
    const LogChange change = Records.Refresh();
    if (change != LogChange::Same) {
        showLogChange();
        return;
    }
    if (!DeletionTold && !RenameTold && Records.Renamed()) {
        // Not gone: only the name it was opened by leads elsewhere (or nowhere) now.
        RenameTold = true;
        ShowException(QCoreApplication::translate("spectr", "Файл «%1» переименован или перемещён, пока был открыт: его "
                                                            "записи по-прежнему видны, новые в нём тоже будут показаны.")
                          .arg(QDir::toNativeSeparators(QString::fromStdString(PathText(Records.path())))));
    }
    if (!DeletionTold && Records.Deleted()) {
        DeletionTold = true;
        ShowException(QCoreApplication::translate("spectr", "Файл «%1» удалён, пока был открыт: его записи ещё видны, "
                                                            "но новых в нём уже не будет.")
                          .arg(QDir::toNativeSeparators(QString::fromStdString(PathText(Records.path())))));
    }
}

// Brings the slider to the number of records the file holds now and tells the problem, if one
// was met; with no record left the window shows nothing loaded.
void TForm1::showLogChange() {
    const QString problem = QString::fromStdString(Records.message());
    if (Records.empty()) {
        if (Playing)
            PlayBtnClick(PlayBtn);
        session_->closeLog();
        showNothingLoaded();
    } else {
        TrackBar->setPageStep(TrackBarPageStep(Records.size()));
        TrackBar->setMaximum(static_cast<int>(std::min<std::size_t>(Records.size() - 1, INT_MAX)));
        if (RecordBar1->enabledByUser())
            showRecordInBar(); // the total changed
    }
    if (!problem.isEmpty())
        ShowException(problem);
}

// ---- Logs from outside -------------------------------------------------------------------------

bool TForm1::OpenLogFromOutside(const QString& FileName) { return OpenLogFromOutside(QStringList{FileName}); }

bool TForm1::OpenLogFromOutside(const QStringList& FileNames) {
    if (Playing)
        PlayBtnClick(PlayBtn);
    enterViewingMode();
    return showLogFiles(FileNames);
}

// As a click of LookBtn, and then the layout the viewing mode needs at once (the track bar in
// the full view, the plot above it): the log is shown right away, not after the next resize.
void TForm1::enterViewingMode() {
    if (LookBtn->isChecked() && ModeName == kModeViewing)
        return;
    ModeClick(LookBtn);
    LookBtn->setChecked(true);
    TrackBar->setVisible(ControlsVisible);
    alignControls();
    CalcPlotArea();
}

// A single parameter that is not integer text and names something that exists and is not a
// folder: a log to open (a pipe or a device among them is refused with the reason).
void TForm1::openFileArgument() {
    const CommandLine line{commandLineArgs};
    if (const std::vector<std::string> several = line.fileArguments(); !several.empty()) {
        // Several names: the log files among them, read as one log.
        // Opened when one of them is a file; the others are told by name as the set opens.
        QStringList names;
        bool anyFile = false;
        for (const std::string& arg : several) {
            names << QString::fromStdString(arg);
            const QFileInfo info(names.back());
            anyFile = anyFile || (info.exists() && !info.isDir());
        }
        if (anyFile)
            OpenLogFromOutside(names);
        return;
    }
    const std::optional<std::string> arg = line.fileArgument();
    if (!arg)
        return;
    const QString name = QString::fromStdString(*arg);
    const QFileInfo info(name);
    if (!info.exists() || info.isDir())
        return;
    OpenLogFromOutside(name);
}

} // namespace spectr
