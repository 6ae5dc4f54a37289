#include "app/MainWindow.h"
#include "app/Translations.h"

#include "app/AgentDiscovery.h"
#include "app/analysis/PlotAnalysis.h"
#include "app/overview/OverviewWindow.h"
#include "app/Application.h"
#include "app/ImageList.h"
#include "app/overview/RecordBar.h"
#include "app/EllipseHint.h"
#include "app/WindowBounds.h"
#include "app/traffic/TrafficWindow.h"
#include "app/core/CommandLine.h"
#include "app/core/Cp1251.h"
#include "app/core/Settings.h"
#include "app/core/SettingsPath.h"
#include "speedform/SpeedForm.h"
#include "display/InfoPanel.h"
#include "display/SpectrumPlot.h"
#include "display/qt/SpectrumPainter.h"
#include "record/DecodeParams.h"
#include "record/OleDate.h"

#include <QCoreApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QMessageBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSlider>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace spectr {

// ---- Program state -----------------------------------------------------------------------

SessionState ProgramSession;
PlotArea Plot;
bool ControlsVisible;
std::string ModeName;
bool Playing;
QSize FullSize;
QSize CompactSize;
std::int32_t MouseX, MouseY;

std::vector<std::string> commandLineArgs;
QString ProgramDir;

void ResetProgramState() {
    ProgramSession.Poll = PollState{};
    Plot = PlotArea{};
    ControlsVisible = true;
    ModeName = std::string(kModeMonitoring);
    ProgramSession.Recording = false;
    Playing = false;
    FullSize = QSize();
    CompactSize = QSize();
    ProgramSession.Records = OnDemandLog{};
    MouseX = MouseY = 0;
    ProgramSession.LogFile.reset();
}

namespace {

const QColor kBtnFace = DefaultFaceColor(); // clBtnFace
const QColor kWindowText(0, 0, 0);    // clWindowText

const char* const kAgentNotFound =
    QT_TRANSLATE_NOOP("spectr", "Агент не найден. Приложение будет работать только в режиме просмотра.");

// The language's decimal separator (the default locale is the language's, Translations.cpp).
QString DecimalSeparator() { return QLocale().decimalPoint(); }

// A time of day as the Russian long time format writes it, in either language and whatever
// the system's locale: 03:12:45.
QString LongTimeText(const QTime& t) { return t.toString(QStringLiteral("HH:mm:ss")); }

// The link values of section COM, with the defaults a registration uses for missing keys.
StoredLink ReadStoredLink(const IniFile& ini) {
    return StoredLink{Read(ini, settings::kPort), Read(ini, settings::kBaudRate), Read(ini, settings::kNetAddr),
                      Read(ini, settings::kEnabled), Read(ini, settings::kLine)};
}
static_assert(StoredLink::kDefaultPort == settings::kPort.fallback &&
                  StoredLink::kDefaultBaudRate == settings::kBaudRate.fallback &&
                  StoredLink::kDefaultNetAddr == settings::kNetAddr.fallback &&
                  StoredLink::kDefaultEnabled == settings::kEnabled.fallback,
              "a registration without settings uses the defaults of the settings table");

void WriteStoredLink(IniFile& ini, const StoredLink& link) {
    Write(ini, settings::kPort, link.Port);
    Write(ini, settings::kBaudRate, link.BaudRate);
    Write(ini, settings::kNetAddr, link.NetAddr);
    Write(ini, settings::kEnabled, link.Enabled);
    // Only once chosen: a file without it keeps the port's own.
    if (!link.Line.empty())
        Write(ini, settings::kLine, link.Line);
}

// Puts `lines` into the memo as setPlainText would leave it, touching only the lines that
// differ: replacing the whole text lays out and shapes every line again on every reply, though
// a reply changes a few. Nothing at all happens when no line changed.
void SetMemoLines(QPlainTextEdit& memo, const QStringList& lines) {
    QTextDocument* doc = memo.document();
    if (doc->blockCount() != lines.size()) {
        memo.setPlainText(lines.join(QLatin1Char('\n')));
        return;
    }
    QTextCursor edit(doc);
    bool changed = false;
    // As after setPlainText, nothing to undo: the edits are not recorded.
    doc->setUndoRedoEnabled(false);
    QTextBlock block = doc->firstBlock();
    for (const QString& line : lines) {
        const QTextBlock next = block.next();
        if (block.text() != line) {
            if (!changed)
                edit.beginEditBlock();
            changed = true;
            edit.setPosition(block.position());
            edit.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
            edit.insertText(line);
        }
        block = next;
    }
    if (changed)
        edit.endEditBlock();
    doc->setUndoRedoEnabled(true);
    // The caret at the start, nothing selected, the first line at the top.
    if (!changed)
        return;
    if (memo.textCursor().position() != 0 || memo.textCursor().hasSelection())
        memo.setTextCursor(QTextCursor(doc));
    memo.verticalScrollBar()->setValue(0);
}

double NowAsOleDate() {
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    return CivilToOleDate(CivilTime{d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec()});
}

QString OleDateAsLongTime(double ole) {
    const auto c = OleDateToCivil(ole);
    if (!c)
        return {};
    return LongTimeText(QTime(c->hour, c->minute, c->second, c->millisecond));
}

} // namespace

std::function<bool(const QString&)> StartAgentProcess = [](const QString& program) {
    return StartAgentDetached(program);
};

std::function<bool(QWidget*, const QString&)> AskYesNo = [](QWidget* parent, const QString& text) {
    return QMessageBox::question(parent, ApplicationTitle(), text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
};

std::function<std::optional<QString>(SaveLogDialog&, QWidget*)> ExecuteSaveDialog =
    [](SaveLogDialog& d, QWidget* parent) -> std::optional<QString> {
    QFileDialog dlg(parent);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setOption(QFileDialog::DontConfirmOverwrite, !d.OverwritePrompt);
    dlg.setSizeGripEnabled(d.EnableSizing);
    return RunFileDialog(dlg, d.Filter, d.DefaultExt);
};

bool SaveLogDialog::Execute(QWidget* parent) { return ExecuteFileDialog(*this, parent, ExecuteSaveDialog); }

// ---- Construction: the designed window ---------------------------------------------------

TForm1::TForm1(platform::MessageBus& bus, platform::TimerService& timers, QWidget* parent)
    : QWidget(parent),
      guardedTimers_(std::make_unique<GuardedTimerService>(timers)),
      guardedBus_(std::make_unique<GuardedBus>(bus)),
      timers_(*guardedTimers_) {
    setUpWindow();
    ini_ = std::make_unique<IniFile>(LocateSettingsFile(ToPath(ProgramDir)));
    ImageList1 = std::make_unique<ToolbarIcons>();
    createToolBar();
    createMemo();
    createTrackBar();
    createSession();
    createTimers();
    Hint1 = new EllipseHint(timers_, this);
    SaveDialog1 = std::make_unique<SaveLogDialog>();
    SaveDialog1->OnCanClose = [this](SaveLogDialog* s, bool& canClose) { SaveDialog1CanClose(s, canClose); };
    setUpLogViewing();
    traffic_ = std::make_unique<TrafficMonitor>(*session_, this);
    createLinkForm();
    alignControls();
    FormCreate();
    // The analysis view follows the session before the window draws: its traces take each
    // record as it is shown.
    analysis_ = std::make_unique<PlotAnalysis>(*session_, *this, timers_);
    connectSession();
}

// The form itself: caption, font, face colour, designed place and size.
void TForm1::setUpWindow() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QCoreApplication::translate("spectr", AppCaption));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kBtnFace);
    setPalette(pal);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    move(366, 205);
    SetSize(472, 413);  // the designed window: client area 464 x 381
}

// ToolBar1: buttons 23 wide in a row; hidden ones take no room.
void TForm1::createToolBar() {
    ToolBar1 = new QFrame(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setAttribute(Qt::WA_NoMousePropagation);
    ToolBar1->setMouseTracking(true);
    ToolBar1->installEventFilter(this);
    auto* row = new QHBoxLayout(ToolBar1);
    row->setContentsMargins(0, 2, 0, 0);
    row->setSpacing(0);
    row->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    MonBtn = makeButton("MonBtn", QCoreApplication::translate("spectr", "Режим мониторинга"), ToolbarPicture::Computer, true);
    LookBtn = makeButton("LookBtn", QCoreApplication::translate("spectr", "Режим просмотра лог-файлов"), ToolbarPicture::Magnifier, true);
    ToolButton2 = new QFrame(ToolBar1);
    ToolButton2->setObjectName(QStringLiteral("ToolButton2"));
    ToolButton2->setFrameShape(QFrame::VLine);
    ToolButton2->setFrameShadow(QFrame::Sunken);
    ToolButton2->setFixedSize(8, 22);
    OpenFileBtn = makeButton("OpenFileBtn", QCoreApplication::translate("spectr", "Открыть лог-файл"), ToolbarPicture::Folder, false);
    PlayBtn = makeButton("PlayBtn", QCoreApplication::translate("spectr", "Проиграть лог-файл"), ToolbarPicture::Triangle, false);
    LinkPropBtn = makeButton("LinkPropBtn", QCoreApplication::translate("spectr", "Параметры связи"), ToolbarPicture::Gear, false);
    LinkStartBtn = makeButton("LinkStartBtn", QCoreApplication::translate("spectr", "Запустить опрос устройства"), ToolbarPicture::Triangle, false);
    LinkStopBtn = makeButton("LinkStopBtn", QCoreApplication::translate("spectr", "Оствновить опрос устройства"), ToolbarPicture::RedCircle, false);
    MonDiv = new QWidget(ToolBar1);
    MonDiv->setObjectName(QStringLiteral("MonDiv"));
    MonDiv->setFixedSize(8, 22);
    RecBtn = makeButton("RecBtn", QCoreApplication::translate("spectr", "Включить запись в лог-файл"), ToolbarPicture::RedDot, false);
    PauseBtn = makeButton("PauseBtn", QCoreApplication::translate("spectr", "Пауза записи в лог-файл"), ToolbarPicture::TwoBars, true);
    StopBtn = makeButton("StopBtn", QCoreApplication::translate("spectr", "Остановить запись в лог-файл"), ToolbarPicture::BlackSquare, false);
    for (QWidget* w : ToolbarItems())
        row->addWidget(w);

    modeGroup_ = new QButtonGroup(this);
    modeGroup_->setExclusive(true);
    modeGroup_->addButton(MonBtn);
    modeGroup_->addButton(LookBtn);
    MonBtn->setChecked(true);

    // Designed states.
    OpenFileBtn->hide();
    PlayBtn->hide();
    PlayBtn->setEnabled(false);
    for (QToolButton* b : {LinkPropBtn, LinkStartBtn, LinkStopBtn, RecBtn, PauseBtn, StopBtn})
        b->setEnabled(false);

    auto click = [this](QToolButton* b, void (TForm1::*handler)(QObject*)) {
        connect(b, &QToolButton::clicked, this, [this, b, handler] { Guarded([&] { (this->*handler)(b); }); });
    };
    click(MonBtn, &TForm1::ModeClick);
    click(LookBtn, &TForm1::ModeClick);
    click(OpenFileBtn, &TForm1::OpenFileBtnClick);
    click(PlayBtn, &TForm1::PlayBtnClick);
    click(LinkPropBtn, &TForm1::LinkPropBtnClick);
    click(LinkStartBtn, &TForm1::LinkStartBtnClick);
    click(LinkStopBtn, &TForm1::LinkStopBtnClick);
    click(RecBtn, &TForm1::RecBtnClick);
    click(PauseBtn, &TForm1::PauseBtnClick);
    click(StopBtn, &TForm1::StopBtnClick);
}

void TForm1::createMemo() {
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setPlainText(TranslateInfoText(QString::fromUtf8(kMemoFirstLine.data(), static_cast<qsizetype>(kMemoFirstLine.size()))));
    // A memo wraps its lines and has no scroll bars unless told otherwise.
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setAttribute(Qt::WA_NoMousePropagation);
    Memo1->setMouseTracking(true);
    Memo1->viewport()->setMouseTracking(true);
    Memo1->installEventFilter(this);
    Memo1->viewport()->installEventFilter(this);
}

void TForm1::createTrackBar() {
    TrackBar = new QSlider(Qt::Horizontal, this);
    TrackBar->setObjectName(QStringLiteral("TrackBar"));
    TrackBar->setRange(0, 1);
    TrackBar->setValue(0);
    // Opaque, in the face colour: the window's own surface behind it may hold a curve.
    TrackBar->setAutoFillBackground(true);
    TrackBar->hide();
    TrackBar->setEnabled(false);
    TrackBar->setAttribute(Qt::WA_NoMousePropagation);
    TrackBar->setMouseTracking(true);
    TrackBar->installEventFilter(this);
    connect(TrackBar, &QSlider::valueChanged, this, [this] { Guarded([this] { TrackBarChange(TrackBar); }); });
}

void TForm1::createSession() {
    SessionHooks hooks;
    hooks.oleNow = NowAsOleDate;
    hooks.decimalSeparator = [] { return DecimalSeparator().toStdString(); };
    hooks.steadyMs = [] { return AnalysisClockMs(); };
    hooks.trafficMs = &TrafficMonitor::LocalNowMs;
    // Errors of the link's events are shown after the bus message has been handled: a box
    // open inside the reply handler would hold the command cycle, and polling with it.
    hooks.guard = [](const std::function<void()>& f) { GuardedLater(f); };
    hooks.storedLink = [this] { return ReadStoredLink(*ini_); };
    hooks.viewing = [this] { return ModeName == kModeViewing; };
    session_ = std::make_unique<Session>(*guardedBus_, timers_, ProgramSession, std::move(hooks));
    FormAgent1 = &session_->link();
}

// What the window shows of the session, in this order for each record: the plot (and the
// window's buttons and timers), then the memo; the log file is written by the session itself
// between the two.
void TForm1::connectSession() {
    Session& s = *session_;
    connect(&s, &Session::agentRegistered, this, [this] {
        SearchAgentTimer->setEnabled(false);
        for (QToolButton* b : {LinkStartBtn, LinkStopBtn, LinkPropBtn, RecBtn})
            b->setEnabled(true);
    });
    connect(&s, &Session::linkStarted, this, [this] {
        linkRunChanged_ = true; // the stored automatic start follows this run's choice
        if (Embedded)
            Timer1->setEnabled(true);
    });
    connect(&s, &Session::recordShown, this, [this](const TMeasureRecord& r) {
        if (r.Kind != kKindSpectrum)
            return;
        ClearCanvas();
        PaintSpectr(r);
    });
    // The curve is drawn again over whatever covered it, without blanking.
    connect(&s, &Session::noAnswerCounted, this, [this] { PaintSpectr(Snapshot); });
    connect(&s, &Session::linkStopped, this, [this] {
        linkRunChanged_ = true;
        PaintInfo();
    });
    connect(&s, &Session::snapshotChanged, this, [this] { UpdateMemo(); });
    connect(&s, &Session::portSettingsRefreshed, this, [this] {
        FormAgent1PortSettingsRefreshed(FormAgent1);
        // The report that follows the port list (an earlier one may answer the line settings).
        if (!simOfferChecked_ && !FormAgent1->Ports().empty()) {
            simOfferChecked_ = true;
            offerSimulatedMeter();
        }
    });
    connect(&s, &Session::recordingStopped, this, [this] { showRecordingStopped(); });
    // A sync of a quiet file failed inside the writer's own tick: the recording ends once the
    // tick is over.
    connect(&s, &Session::recordingFailed, this, [this](const QString& text) {
        QMetaObject::invokeMethod(
            this,
            [this, file = LogFile.get(), text] {
                if (LogFile.get() == file) // not stopped meanwhile
                    session_->abandonRecording();
                ShowException(text);
            },
            Qt::QueuedConnection);
    });
}

void TForm1::createTimers() {
    auto makeTimer = [&](int ms, void (TForm1::*handler)()) {
        auto t = timers_.createTimer();
        t->setInterval(ms);
        t->setEnabled(false);
        t->setOnTimer([this, handler] { (this->*handler)(); });
        return t;
    };
    SearchAgentTimer = makeTimer(4000, &TForm1::SearchAgentTimerTimer);
    Timer1 = makeTimer(50, &TForm1::Timer1Timer);
    ReplayTmr = makeTimer(500, &TForm1::ReplayTmrTimer);
    LogFollowTmr = makeTimer(1000, &TForm1::LogFollowTmrTimer);
}

TForm1::~TForm1() {
    // The features and the session go first: their timers and the link hold on to the guarded
    // bus and timer service. Their connections end with them.
    analysis_.reset();
    traffic_.reset();
    // A window of the settings panel still open would raise its hide handler into a window
    // whose members are gone.
    if (LinkForm)
        LinkForm->OnHide = nullptr;
    session_.reset();
    FormAgent1 = nullptr;
    SearchAgentTimer.reset();
    Timer1.reset();
    ReplayTmr.reset();
    LogFollowTmr.reset();
}

QToolButton* TForm1::makeButton(const char* name, const QString& hint, ToolbarPicture picture, bool checkable) {
    auto* b = new QToolButton(ToolBar1);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(hint);
    b->setIconSize(QSize(ToolbarIcons::Size, ToolbarIcons::Size));
    b->setFixedSize(23, 22);
    b->setAutoRaise(true);
    b->setCheckable(checkable);
    b->installEventFilter(this);
    setPicture(b, picture);
    return b;
}

void TForm1::setPicture(QToolButton* b, ToolbarPicture picture) {
    b->setIcon(ImageList1->Icon(picture));
    const int index = static_cast<int>(picture);
    for (auto& p : pictures_)
        if (p.first == b) {
            p.second = index;
            return;
        }
    pictures_.emplace_back(b, index);
}

std::vector<QWidget*> TForm1::ToolbarItems() const {
    return {MonBtn, LookBtn, ToolButton2, OpenFileBtn, PlayBtn, LinkPropBtn,
            LinkStartBtn, LinkStopBtn, MonDiv, RecBtn, PauseBtn, StopBtn};
}

int TForm1::ImageIndex(const QWidget* button) const {
    for (const auto& p : pictures_)
        if (p.first == button)
            return p.second;
    return -1;
}

// VCL alignment: the toolbar takes the top, the track bar the bottom, the memo the left of
// what remains; hidden controls take nothing.
void TForm1::alignControls() {
    const int w = width();
    const int h = height();
    const int top = ToolBar1->isHidden() ? 0 : ToolBar1->height();
    const int bottom = TrackBar->isHidden() ? 0 : TrackBar->height();
    ToolBar1->setGeometry(0, 0, w, 29);
    // The record bar, when turned on, takes the right end of the slider's row.
    const bool bar = RecordBar1 && RecordBar1->enabledByUser() && !TrackBar->isHidden();
    const int barWidth = bar ? std::min(RecordBar::kWidth, w / 2) : 0;
    TrackBar->setGeometry(0, h - 23, w - barWidth, 23);
    if (RecordBar1) {
        RecordBar1->setGeometry(w - barWidth, h - 23, barWidth, 23);
        RecordBar1->setVisible(bar);
    }
    Memo1->setGeometry(0, top, 137, std::max(0, h - top - bottom));
}

// Position: the outer corner, as move() places a window. Size: the designed outer size, that is
// the window's own area plus the frame the window was designed with (4-pixel borders and a
// caption bar: 8 x 32, so 472 x 413 gives the designed 464 x 381 client area). The real frame
// differs from one desktop to the next and is unknown before the first show; counting a fixed
// one keeps the designed plot geometry and brings stored sizes back the same on every start.
int TForm1::Left() const { return x(); }
int TForm1::Top() const { return y(); }
int TForm1::Width() const { return width() + kDesignFrameWidth; }
int TForm1::Height() const { return height() + kDesignFrameHeight; }
void TForm1::SetLeft(int left) { move(left, Top()); }
void TForm1::SetTop(int top) { move(Left(), top); }
void TForm1::SetSize(int w, int h) {
    // In 64 bits: w - 8 overflows for a width near the bottom of the 32-bit range.
    const auto inner = [](long long outer, int frame) {
        return static_cast<int>(std::clamp<long long>(outer - frame, 0, QWIDGETSIZE_MAX));
    };
    resize(inner(w, kDesignFrameWidth), inner(h, kDesignFrameHeight));
}

// ---- Start-up and close --------------------------------------------------------------------

void TForm1::FormCreate() {
    SetPenDefaults();
    setWindowTitle(QCoreApplication::translate("spectr", AppCaption));
    ModeName = ReadModeName(*ini_);
    if (ModeName == kModeViewing) {
        ModeClick(LookBtn);
        LookBtn->setChecked(true);
    }
    auto readSizes = [this] {
        FullSize = QSize(Read(*ini_, settings::kFullWidth, Width()), Read(*ini_, settings::kFullHeight, Height()));
        CompactSize = QSize(Read(*ini_, settings::kCompactWidth, Width()), Read(*ini_, settings::kCompactHeight, Height()));
    };
    readSizes();
    LinkFormWidth = Read(*ini_, settings::kLinkFormWidth);
    LinkFormHeight = Read(*ini_, settings::kLinkFormHeight);
    sizeLinkForm();
    Embedded = false;
    ControlsVisible = Read(*ini_, settings::kControlsVisible);

    // Command line: top, left, compact height, compact width, port, address. A parameter that
    // is not integer text stops the processing; what came before it stays applied, and the
    // sizes are read again so that a compact size from the command line gives way.
    QPoint place = pos(); // the designed place unless the command line gives one
    if (const std::optional<EmbeddedParams> p = ParseEmbedded(CommandLine{commandLineArgs})) {
        if (p->applied >= 1) place.setY(p->top);
        if (p->applied >= 2) place.setX(p->left);
        if (p->applied >= 3) CompactSize.setHeight(p->compactHeight);
        if (p->applied >= 4) CompactSize.setWidth(p->compactWidth);
        if (p->applied >= 5) FormAgent1->SetPort(LowByte(p->port));
        if (p->applied >= 6) NetAddr = LowByte(p->netAddr);
        if (p->complete()) {
            ControlsVisible = false;
            Embedded = true;
        } else {
            readSizes();
        }
    }

    // Sizes and a place from outside stay usable: a negative or huge value gave a window that
    // could not be seen or closed, or an enormous surface. The embedded panel takes the size
    // its host asks for, down to a client area of one pixel.
    const QRect screenArea = AvailableScreenArea(place);
    FullSize = BoundSize(FullSize, kMinFullWindow, screenArea.size());
    const QSize minCompact = Embedded ? QSize(kDesignFrameWidth + 1, kDesignFrameHeight + 1) : kMinCompactWindow;
    CompactSize = BoundSize(CompactSize, minCompact, screenArea.size());
    ApplyView();
    // The whole window on the screen: the place given, or the designed one, moved no further
    // than needed.
    move(KeepInside(place, QSize(Width(), Height()), screenArea));
    CalcPlotArea();
    SearchAgentTimer->setEnabled(true);
}

void TForm1::ApplyView() {
    if (ControlsVisible) {
        Memo1->show();
        ToolBar1->show();
        TrackBar->setVisible(LookBtn->isChecked());
        SetSize(FullSize.width(), FullSize.height());
    } else {
        Memo1->hide();
        ToolBar1->hide();
        TrackBar->hide();
        SetSize(CompactSize.width(), CompactSize.height());
    }
    alignControls();
}

void TForm1::FormClose() {
    if (Recording)
        StopBtnClick(StopBtn);
    if (Embedded)
        return;
    Write(*ini_, settings::kMode, ModeName);
    if (ControlsVisible)
        FullSize = QSize(Width(), Height());
    else
        CompactSize = QSize(Width(), Height());
    Write(*ini_, settings::kFullWidth, FullSize.width());
    Write(*ini_, settings::kFullHeight, FullSize.height());
    Write(*ini_, settings::kCompactWidth, CompactSize.width());
    Write(*ini_, settings::kCompactHeight, CompactSize.height());
    Write(*ini_, settings::kControlsVisible, ControlsVisible);
    if (AgentWindow == 0) {
        // No agent ever answered, so the link values were never taken from the file nor
        // reported: what the file holds stays, or what a registration would use.
        WriteStoredLink(*ini_, ReadStoredLink(*ini_));
        return;
    }
    // A run that never started nor stopped the link (one that opened in the viewing mode and
    // stayed there) keeps the automatic start the user stored.
    WriteStoredLink(*ini_, StoredLink{FormAgent1->Port(), static_cast<std::int32_t>(FormAgent1->BaudRate()), NetAddr,
                                      linkRunChanged_ ? FormAgent1->CommandEnable() : ReadStoredLink(*ini_).Enabled,
                                      Poll.Line});
}

// ---- Modes and views -----------------------------------------------------------------------

void TForm1::ModeClick(QObject* Sender) {
    const std::vector<QWidget*> items = ToolbarItems();
    for (std::size_t i = 3; i < items.size(); ++i)
        items[i]->hide();
    const QString name = Sender ? Sender->objectName() : QString();
    if (name == QLatin1String("MonBtn")) {
        for (QWidget* w : std::initializer_list<QWidget*>{LinkStartBtn, LinkStopBtn, LinkPropBtn, RecBtn, PauseBtn, StopBtn, MonDiv})
            w->show();
        TrackBar->hide();
        ModeName = std::string(kModeMonitoring);
        if (Playing)
            PlayBtnClick(PlayBtn);
    }
    if (name == QLatin1String("LookBtn")) {
        OpenFileBtn->show();
        PlayBtn->show();
        TrackBar->show();
        if (FormAgent1->CommandEnable())
            linkRunChanged_ = true; // the viewing mode stops a running link
        session_->haltLink();
        ModeName = std::string(kModeViewing);
    }
    updateTitle();
    alignControls();
    ClearCanvas();
}

void TForm1::FormDblClick() {
    if (ControlsVisible)
        FullSize = QSize(Width(), Height());
    else
        CompactSize = QSize(Width(), Height());
    ControlsVisible = !ControlsVisible;
    ApplyView();
    CalcPlotArea();
    ClearCanvas();
    PaintSpectr(Snapshot);
}

// ---- Drawing -------------------------------------------------------------------------------

void TForm1::SetPenDefaults() { pen_ = PlotPen(); }

void TForm1::CalcPlotArea() {
    PlotLayout layout;
    layout.ClientWidth = width();
    layout.ClientHeight = height();
    layout.MemoWidth = Memo1->width();
    layout.ToolBarHeight = ToolBar1->height();
    layout.TrackBarHeight = TrackBar->height();
    layout.ControlsVisible = ControlsVisible;
    layout.ModeName = ModeName;
    Plot = spectr::CalcPlotArea(layout);
}

void TForm1::ensureSurface() {
    const QSize want(std::max(1, width()), std::max(1, height()));
    if (surface_.size() != want) {
        surface_ = QImage(want, QImage::Format_RGB32);
        surface_.fill(kBtnFace);
    }
}

void TForm1::requestRepaint() {
    if (painting_)
        return;
    // Our own drawing only needs the image shown; the paint handler is for repaints the
    // system asks for, so a blanked plot stays blank until then.
    surfaceOnlyRepaint_ = true;
    update();
}

void TForm1::ClearCanvas() {
    ensureSurface();
    QPainter p(&surface_);
    spectr::ClearCanvas(p, surface_.rect(), kBtnFace);
    requestRepaint();
}

bool TForm1::PaintSpectr(TMeasureRecord R) {
    ensureSurface();
    QPainter p(&surface_);
    p.setPen(pen_);
    if (const std::optional<bool> analysed = analysis_ ? analysis_->paintSpectr(p, R) : std::nullopt) {
        requestRepaint();
        return *analysed;
    }
    const bool drawn = spectr::PaintSpectr(p, R, Plot);
    if (drawn)
        requestRepaint();
    return drawn;
}

void TForm1::PaintInfo() {
    ensureSurface();
    const auto lines = PaintInfoLines(Plot, ControlsVisible,
                                      LastAddress, LongTimeText(QTime::currentTime()).toStdString(),
                                      ErrorCount, ReplyCount);
    QPainter p(&surface_);
    if (analysis_) {
        // The analysis view places them itself, clear of its axis labels.
        QStringList texts;
        for (const InfoLine& l : lines)
            texts << TranslateInfoText(QString::fromStdString(l.text));
        if (analysis_->paintCornerTexts(p, texts)) {
            requestRepaint();
            return;
        }
    }
    p.setFont(font());
    const QFontMetrics fm(font());
    for (const InfoLine& l : lines) {
        const QString text = TranslateInfoText(QString::fromStdString(l.text));
        // Opaque text: only the cells of this text get the face colour behind them.
        p.fillRect(QRect(l.x, l.y, fm.horizontalAdvance(text), fm.height()), kBtnFace);
        p.setPen(kWindowText);
        p.drawText(QPoint(l.x, l.y + fm.ascent()), text);
    }
    requestRepaint();
}

void TForm1::UpdateMemo() {
    const auto lines = UpdateMemoLines(ModeName, Cp1251ToUtf8(Snapshot.DeviceIdBytes()),
                                       OleDateAsLongTime(Snapshot.Time).toStdString(), Poll.Params);
    QStringList out;
    for (const std::string& l : lines)
        out << TranslateInfoText(QString::fromStdString(l));
    SetMemoLines(*Memo1, out);
}

void TForm1::DecodeParams(std::span<const std::uint8_t> Reply) { session_->controller().DecodeParams(Reply); }

void TForm1::Timer1Timer() { PaintInfo(); }

// ---- Window events --------------------------------------------------------------------------

void TForm1::FormShow() { PaintSpectr(Snapshot); }

void TForm1::FormPaint() { PaintSpectr(Snapshot); }

void TForm1::FormResize() {
    CalcPlotArea();
    ClearCanvas();
    PaintSpectr(Snapshot);
}

void TForm1::paintEvent(QPaintEvent*) {
    ensureSurface();
    if (surfaceOnlyRepaint_) {
        surfaceOnlyRepaint_ = false;
    } else {
        painting_ = true;
        Guarded([this] { FormPaint(); });
        painting_ = false;
    }
    QPainter p(this);
    p.drawImage(0, 0, surface_);
    if (analysis_)
        analysis_->paintOverlay(p);
}

void TForm1::resizeEvent(QResizeEvent*) {
    ensureSurface();
    alignControls();
    Guarded([this] { FormResize(); });
}

void TForm1::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!e->spontaneous())
        Guarded([this] { FormShow(); });
    // A log named on the command line is loaded once the window is on the screen, so that
    // the progress and any message about the file belong to it.
    if (!fileArgumentDone_) {
        fileArgumentDone_ = true;
        QTimer::singleShot(0, this, [this] { Guarded([this] { openFileArgument(); }); });
    }
}

void TForm1::closeEvent(QCloseEvent* e) {
    if (!closed_) {
        closed_ = true;
        Guarded([this] { FormClose(); });
    }
    e->accept();
}

void TForm1::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        clickPending_ = true;
}

void TForm1::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && clickPending_) {
        clickPending_ = false;
        if (rect().contains(e->position().toPoint()))
            Guarded([this] { FormClick(); });
    }
}

void TForm1::mouseDoubleClickEvent(QMouseEvent* e) {
    clickPending_ = false;
    if (e->button() == Qt::LeftButton)
        Guarded([this] { FormDblClick(); });
}

void TForm1::mouseMoveEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    Guarded([&] { FormMouseMove(p.x(), p.y()); });
}

bool TForm1::eventFilter(QObject* watched, QEvent* e) {
    const bool hintSource = watched == ToolBar1 || watched == Memo1 || watched == TrackBar ||
                            (Memo1 && watched == Memo1->viewport());
    if (e->type() == QEvent::MouseMove && hintSource)
        Memo1MouseMove();
    if (auto* b = qobject_cast<QToolButton*>(watched); b && b->parent() == ToolBar1) {
        if (e->type() == QEvent::ToolTip) {
            if (Hint1->Enabled) {
                QToolTip::hideText();
                Hint1->ShowHint(b->toolTip(), static_cast<QHelpEvent*>(e)->globalPos());
                return true;
            }
            Hint1->HideHint();
        } else if (e->type() == QEvent::Leave || e->type() == QEvent::MouseButtonPress) {
            Hint1->HideHint();
        }
    }
    return QWidget::eventFilter(watched, e);
}

// ---- Information panel and read-out ----------------------------------------------------------

void TForm1::FormMouseMove(int x, int y) {
    MouseX = Left() + x;
    MouseY = Top() + y;
    Hint1->Enabled = true;
}

void TForm1::Memo1MouseMove() { Hint1->Enabled = false; }

void TForm1::FormClick() {
    double f = ReadoutFrequency(MouseX, Left(), Plot, MaxFreq);
    if (analysis_)
        f = analysis_->readoutFrequency(MouseX - Left()).value_or(f);
    const QString text = TranslateInfoText(QString::fromStdString(ReadoutText(f, DecimalSeparator().toStdString())));
    Hint1->ShowTimed(text, QPoint(MouseX, MouseY), 1000);
}

// ---- Poll controller ---------------------------------------------------------------------------
// The handlers of the agent link's events and the link buttons; the session does the work and
// tells the plot, the log writer, the memo and the features.

void TForm1::FormAgent1Registration(agentlink::TFormAgent*, int, platform::WindowHandle AgentHandle) {
    session_->registration(AgentHandle);
}

void TForm1::LinkStartBtnClick(QObject*) { session_->linkStart(); }

void TForm1::FormAgent1SendString(agentlink::TFormAgent*, std::span<const std::uint8_t> Request, int Command,
                                  int, int) {
    session_->reply(Request, Command);
}

void TForm1::LinkStopBtnClick(QObject*) { session_->linkStop(); }

void TForm1::FormAgent1Error(agentlink::TFormAgent*, std::uint8_t ErrorType) { session_->agentError(ErrorType); }

// ---- Recording -------------------------------------------------------------------------------

void TForm1::RecBtnClick(QObject*) { SaveDialog1->Execute(this); }

void TForm1::SaveDialog1CanClose(SaveLogDialog* Sender, bool&) {
    RecBtn->setEnabled(false);
    PauseBtn->setEnabled(true);
    StopBtn->setEnabled(true);
    QString name = Sender->FileName;
    // The fourth character from the end must be the dot of a three-letter extension.
    if (name.size() < 4 || name[name.size() - 4] != QLatin1Char('.'))
        name += Sender->DefaultExt;
    recordingTitle_ = name;
    setWindowTitle(QCoreApplication::translate("spectr", AppCaption) + name);
    session_->startRecording(ToPath(name));
}

void TForm1::PauseBtnClick(QObject*) { session_->setRecordingPaused(PauseBtn->isChecked()); }

void TForm1::StopBtnClick(QObject*) { session_->stopRecording(); }

// Idle again: nothing is written, RecBtn is offered, the title names no file.
void TForm1::showRecordingStopped() {
    RecBtn->setEnabled(true);
    PauseBtn->setEnabled(false);
    StopBtn->setEnabled(false);
    recordingTitle_.clear();
    updateTitle();
}

void TForm1::updateTitle() {
    QString file;
    if (ModeName == kModeViewing && !logTitle_.isEmpty())
        file = logTitle_;
    else if (LogFile)
        file = recordingTitle_;
    setWindowTitle(QCoreApplication::translate("spectr", AppCaption) + file);
}

// Log viewing: LogView.cpp.

// ---- What the features may use of the window (PlotSurface) -------------------------------------

bool TForm1::viewing() const { return ModeName == kModeViewing; }

void TForm1::showOverview() { ShowLogOverview(*session_, *this); }

bool TForm1::recordBarShown() const { return RecordBar1 && RecordBar1->enabledByUser(); }

void TForm1::showTraffic() { traffic_->open(); }

// ---- Agent discovery ---------------------------------------------------------------------------

QString TForm1::GetDirUp(const QString& Path) { return DirUp(Path, DirSeparator()); }

void TForm1::SearchAgentTimerTimer() {
    SearchAgentTimer->setEnabled(false);
    if (AgentWindow != 0)
        return;
    bool started = false;
    try {
        const QString agent = FindAgentExecutable(ProgramDir);
        if (!agent.isEmpty()) {
            StartAgentProcess(agent);
            started = true;
        }
    } catch (...) {
        started = false;
    }
    if (!started)
        ShowMessage(QCoreApplication::translate("spectr", kAgentNotFound));
}

} // namespace spectr
