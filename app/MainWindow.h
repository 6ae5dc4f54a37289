#pragma once
// The main window TForm1 and the program state of its unit.
//
// The window is a plain QWidget whose own surface is the plot: ClearCanvas, PaintSpectr and
// PaintInfo draw into a retained image of the client area, and the paint handler shows that
// image; the toolbar, the memo and the track bar are child widgets on top of it.
//
// The handlers carry the names they have in the rest of the project (FormCreate, ModeClick,
// FormAgent1SendString, ...). The link, the recording, the open log and the traffic belong to
// the window's Session (app/session); the handlers pass their events on to it, and the window
// draws what the session's signals tell. The features beside the designed window (analysis,
// overview, record bar, traffic) are clients of the session and of the window's PlotSurface.
//
// The window talks to the agent through a platform::MessageBus and runs its timers through a
// platform::TimerService, so tests hand it the in-process bus and the virtual clock.

#include "agentlink/FormAgent.h"
#include "app/ImageList.h"
#include "app/OpenDialog.h"
#include "app/core/IniFile.h"
#include "app/session/Session.h"
#include "app/surface/PlotSurface.h"
#include "logfiles/LogOnDemand.h"
#include "logfiles/LogReader.h"
#include "logfiles/LogWriter.h"
#include "display/PlotGeometry.h"
#include "platform/MessageBus.h"
#include "platform/Timer.h"
#include "record/MeasureRecord.h"
#include "polling/PollController.h"

#include <QImage>
#include <QPen>
#include <QSize>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QToolButton;
class QButtonGroup;

namespace speedform {
class TSpeedForm;
}

namespace spectr {

class AnchorLayout;
class ToolbarIcons;
class EllipseHint;
class SaveLogDialog;
class PlotAnalysis;
class RecordBar;
class TrafficMonitor;

inline constexpr const char* AppCaption = QT_TRANSLATE_NOOP("spectr", "VYSK Спектр 1.0.0.4");
// The frame the window was designed with: outer size minus client size.
inline constexpr int kDesignFrameWidth = 8;
inline constexpr int kDesignFrameHeight = 32;

// ---- Program state: variables of this unit, alive for the whole run ------------------------
// Texts are UTF-8 in memory (Windows-1251 only in the settings file and in log records).
// The state is grouped by its owner; the names it is known by elsewhere refer into the groups.
extern SessionState ProgramSession; // the state of the window's session
inline PollState& Poll = ProgramSession.Poll; // written by the session's poll controller only
extern PlotArea Plot;       // computed by CalcPlotArea
extern bool ControlsVisible;            // full view (true) or compact view
extern std::string ModeName;            // kModeMonitoring or kModeViewing (or what the ini held)
inline bool& Recording = ProgramSession.Recording; // replies are appended to LogFile
extern bool Playing;                    // replay timer running
extern QSize FullSize;                  // window size of the full view
extern QSize CompactSize;               // window size of the compact view
inline OnDemandLog& Records = ProgramSession.Records; // records of the opened log file, read on demand
extern std::int32_t MouseX, MouseY;
inline std::unique_ptr<LogWriter>& LogFile = ProgramSession.LogFile; // the open log file, if any

inline std::uint8_t& NetAddr = Poll.NetAddr;
inline std::uint8_t& ProbeCRCDirection = Poll.ProbeCRCDirection;
inline std::int32_t& ClockFreq = Poll.ClockFreq;
inline std::int32_t& ErrorCount = Poll.ErrorCount;
inline std::int32_t& ReplyCount = Poll.ReplyCount;
inline bool& Embedded = Poll.Embedded;
inline TMeasureRecord& Snapshot = Poll.Snapshot;
inline bool& Identified = Poll.Identified;
inline std::uint8_t& LastAddress = Poll.LastAddress;
inline platform::WindowHandle& AgentWindow = Poll.AgentWindow;
inline double& MaxFreq = Poll.Params.MaxFreq;
inline std::string& FlowText = Poll.Params.FlowText;
inline std::string& AmplitudeText = Poll.Params.AmplitudeText;
inline std::string& FreqPercentText = Poll.Params.FreqPercentText;
inline std::string& SerialText = Poll.Params.SerialText;
inline std::int32_t& PlotLeft = Plot.PlotLeft;
inline std::int32_t& PlotBottom = Plot.PlotBottom;
inline std::int32_t& PlotWidth = Plot.PlotWidth;
inline std::int32_t& PlotHeight = Plot.PlotHeight;

// Set by the program entry before the window is created; tests set them too.
extern std::vector<std::string> commandLineArgs; // command-line parameters after the program name
extern QString ProgramDir;                 // directory of the executable (no trailing slash)

// Puts every variable above back to its start value (closing an open log file).
void ResetProgramState();

// Starts an executable detached, hidden, by its full path, without arguments and without a
// shell. Replaceable by tests; returns whether the start was accepted.
extern std::function<bool(const QString& program)> StartAgentProcess;

// Asks a yes-or-no question in a modal box; true for yes. Replaceable by tests.
extern std::function<bool(QWidget* parent, const QString& text)> AskYesNo;

// Shows a modal save dialog; returns the chosen path, or nothing when cancelled.
// Replaceable by tests.
extern std::function<std::optional<QString>(SaveLogDialog& dialog, QWidget* parent)> ExecuteSaveDialog;

// ---- SaveDialog1 ----------------------------------------------------------------------------
class SaveLogDialog {
public:
    // Delphi form of the filter: description '|' mask.
    QString Filter = QStringLiteral(QT_TRANSLATE_NOOP("spectr", "'Данные VYSK (версия 2) (*.vy2)|*.vy2"));
    QString DefaultExt = QStringLiteral(".vy2");
    bool OverwritePrompt = true;
    bool HideReadOnly = true;
    bool EnableSizing = true;
    QString FileName;
    // Runs the dialog; on acceptance stores FileName and raises OnCanClose.
    bool Execute(QWidget* parent);
    std::function<void(SaveLogDialog* Sender, bool& CanClose)> OnCanClose;
};

// ---- The main window --------------------------------------------------------------------
class TForm1 : public QWidget, public PlotSurface {
    Q_OBJECT
public:
    // Builds the designed window and runs FormCreate, as creating a form does.
    TForm1(platform::MessageBus& bus, platform::TimerService& timers, QWidget* parent = nullptr);
    ~TForm1() override;

    // Components (owned by the window).
    QFrame* ToolBar1 = nullptr;
    QToolButton* MonBtn = nullptr;
    QToolButton* LookBtn = nullptr;
    QFrame* ToolButton2 = nullptr;   // divider
    QToolButton* OpenFileBtn = nullptr;
    QToolButton* PlayBtn = nullptr;
    QToolButton* LinkPropBtn = nullptr;
    QToolButton* LinkStartBtn = nullptr;
    QToolButton* LinkStopBtn = nullptr;
    QWidget* MonDiv = nullptr;       // separator
    QToolButton* RecBtn = nullptr;
    QToolButton* PauseBtn = nullptr;
    QToolButton* StopBtn = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QSlider* TrackBar = nullptr;
    RecordBar* RecordBar1 = nullptr; // beside TrackBar in the viewing mode, when turned on
    agentlink::TFormAgent* FormAgent1 = nullptr; // the session's agent link
    std::unique_ptr<platform::Timer> SearchAgentTimer;
    std::unique_ptr<platform::Timer> Timer1;
    std::unique_ptr<platform::Timer> ReplayTmr;
    // Follows an opened log that a recording still writes (LogView.cpp); on while a log is open.
    std::unique_ptr<platform::Timer> LogFollowTmr;
    std::unique_ptr<ToolbarIcons> ImageList1;
    EllipseHint* Hint1 = nullptr;
    std::unique_ptr<SaveLogDialog> SaveDialog1;
    std::unique_ptr<OpenLogDialog> OpenDialog1;

    // The link settings window (LinkForm.cpp): a floating panel run as a modal window.
    speedform::TSpeedForm* LinkForm = nullptr;
    QPushButton* LinkOkBtn = nullptr;
    QPushButton* LinkCancelBtn = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QComboBox* ComboBox1 = nullptr;   // port
    QComboBox* ComboBox2 = nullptr;   // baud rate
    QLineEdit* NetAddrEdit = nullptr; // network address
    // Beside the designed controls: a strip between the group box and the buttons, shown (the
    // window one strip taller) only with an agent that takes parity and stop bits or when a
    // line other than the port's own was chosen. "Найти прибор…" is also in the window's
    // context menu, for every agent.
    QWidget* LinkExtraBox = nullptr;
    QLabel* LineLabel = nullptr;
    QComboBox* LineCombo = nullptr;      // 8N1, 8E1, 8O1, 8N2
    QPushButton* FindMeterBtn = nullptr; // "Найти прибор…"
    QLabel* LineNote = nullptr;          // what the agent could not do
    static constexpr int kLinkExtraHeight = 50;
    static constexpr int kLinkNoteHeight = 16; // a third row for LineNote, when it says something
    // Whether the strip is shown when the window opens next.
    bool LinkExtraWanted() const;
    // The dialog of the bus scan; filled fields come back into the window.
    void FindMeterBtnClick(QObject* Sender);

    // The toolbar's buttons and spacers in their order (index = place in the toolbar).
    std::vector<QWidget*> ToolbarItems() const;
    // Picture index each button shows (-1 for the divider and the separator).
    int ImageIndex(const QWidget* button) const;

    // Window geometry: position of the outer corner; size of the window's own area.
    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    void SetLeft(int left);
    void SetTop(int top);
    void SetSize(int width, int height);

    // The session behind the window: link, poll controller, recording, open log, traffic.
    Session& session() { return *session_; }
    // Traffic with the agent and its window (app/traffic; key T).
    TrafficMonitor& Traffic() { return *traffic_; }
    // The retained image of the client area.
    const QImage& Surface() const { return surface_; }
    // Settings store of this window (spectr.ini beside the program).
    IniFile& ini() { return *ini_; }
    // Spectrum analysis on the plot (app/analysis).
    PlotAnalysis& Analysis() { return *analysis_; }
    // Shows the retained image again without running the paint handler.
    void RefreshShown() { requestRepaint(); }

    // ---- Handlers ----
    void FormCreate();
    void FormClose();
    void FormShow();
    void FormPaint();
    void FormResize();
    void FormClick();
    void FormDblClick();
    void FormMouseMove(int x, int y);
    void Memo1MouseMove();
    void ModeClick(QObject* Sender);

    // Drawing.
    void SetPenDefaults();
    void CalcPlotArea();
    void ClearCanvas();
    bool PaintSpectr(TMeasureRecord R);
    void PaintInfo();
    void UpdateMemo();
    void DecodeParams(std::span<const std::uint8_t> Reply);
    void Timer1Timer();

    // Poll controller.
    void FormAgent1Registration(agentlink::TFormAgent* Sender, int DeviceNumber,
                                platform::WindowHandle AgentHandle);
    void LinkStartBtnClick(QObject* Sender);
    void FormAgent1SendString(agentlink::TFormAgent* Sender, std::span<const std::uint8_t> Request,
                              int Command, int Executions, int Counter);
    void LinkStopBtnClick(QObject* Sender);
    void FormAgent1Error(agentlink::TFormAgent* Sender, std::uint8_t ErrorType);
    // Link settings window.
    void FormAgent1PortSettingsRefreshed(agentlink::TFormAgent* Sender);
    void LinkPropBtnClick(QObject* Sender);
    void LinkOkBtnClick(QObject* Sender);
    void LinkCancelBtnClick(QObject* Sender);
    void LinkFormHide(QObject* Sender);

    // Recording.
    void RecBtnClick(QObject* Sender);
    void SaveDialog1CanClose(SaveLogDialog* Sender, bool& CanClose);
    void PauseBtnClick(QObject* Sender);
    void StopBtnClick(QObject* Sender);

    // Log viewing (LogView.cpp).
    void OpenFileBtnClick(QObject* Sender);
    void OpenDialog1CanClose(OpenLogDialog* Sender, bool& CanClose);
    // Loads the file into Records; whether the load succeeded.
    bool OpenFile(const QString& FileName);
    void PlayBtnClick(QObject* Sender);
    void TrackBarChange(QObject* Sender);
    void ReplayTmrTimer();
    void LogFollowTmrTimer();
    // Turns the record bar beside the slider on or off (key B in the viewing mode).
    void toggleRecordBar() override;
    // Opens a log handed over from outside (a drop, the command line): stops a replay,
    // switches to the viewing mode and loads the file as the open dialog does.
    bool OpenLogFromOutside(const QString& FileName);
    // Several files read as one log (a drop of several, the command line).
    bool OpenLogFromOutside(const QStringList& FileNames);

    // Agent discovery.
    void SearchAgentTimerTimer();
    static QString GetDirUp(const QString& Path);

    // Applies the full or compact view from ControlsVisible (FormCreate step 9).
    void ApplyView();

    // The poll controller behind the five poll handlers.
    PollController& Controller() { return session_->controller(); }

    // ---- PlotSurface ----
    QWidget& widget() override { return *this; }
    IniFile& settings() override { return *ini_; }
    const PlotArea& plotArea() const override { return Plot; }
    void clearPlot() override { ClearCanvas(); }
    bool paintRecord(const TMeasureRecord& record) override { return PaintSpectr(record); }
    void refreshShown() override { requestRepaint(); }
    QSlider& slider() override { return *TrackBar; }
    bool viewing() const override;
    bool controlsVisible() const override { return ControlsVisible; }
    bool embedded() const override { return Embedded; }
    bool replaying() const override { return Playing; }
    void showOverview() override;
    bool recordBarShown() const override;
    void showTraffic() override;

    // Size of the link settings window, read at start for that window.
    int LinkFormWidth = 187;
    int LinkFormHeight = 145;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // The designed window, piece by piece (constructor).
    void setUpWindow();
    void createToolBar();
    void createMemo();
    void createTrackBar();
    void createSession();
    void connectSession();
    void createTimers();
    // Builds LinkForm and its controls (constructor) and sizes it from the settings (FormCreate).
    void createLinkForm();
    void sizeLinkForm();
    QToolButton* makeButton(const char* name, const QString& hint, ToolbarPicture picture, bool checkable);
    void alignControls();
    void ensureSurface();
    // Schedules a repaint unless the paint handler itself is drawing.
    void requestRepaint();
    void setPicture(QToolButton* b, ToolbarPicture picture);
    void showRecordingStopped();
    // The title names the file the mode is about: the open log in the viewing mode, the
    // recording's file otherwise (and in the viewing mode with no log open); none without either.
    void updateTitle();
    // Log viewing (LogView.cpp).
    void setUpLogViewing();
    void openFileArgument();
    void enterViewingMode();
    bool showLogFile(const QString& FileName);
    bool showLogFiles(const QStringList& FileNames);
    bool OpenFiles(const QStringList& FileNames);
    // The title of a set of files names the one the selected record comes from.
    void showRecordSource(std::size_t position);
    void showNothingLoaded();
    void showLogChange();
    void showRecordInBar();
    void showFirstSpectrum();

    // Every timer tick and bus message of the window and its agent link runs guarded.
    std::unique_ptr<platform::TimerService> guardedTimers_;
    std::unique_ptr<platform::MessageBus> guardedBus_;
    platform::TimerService& timers_;
    std::unique_ptr<IniFile> ini_;
    std::unique_ptr<TrafficMonitor> traffic_;
    QImage surface_;
    QButtonGroup* modeGroup_ = nullptr;
    bool clickPending_ = false;
    bool closed_ = false;
    bool painting_ = false;
    bool surfaceOnlyRepaint_ = false;  // the pending repaint only shows our own drawing
    bool fileArgumentDone_ = false;
    bool linkRunChanged_ = false; // this run started or stopped the link (COM/Enabled at close)
    QString logTitle_;       // the open log's name as the title gives it; empty when none
    QString recordingTitle_; // the recording's file name as the title gives it
    bool simOfferChecked_ = false; // the first port list of this run was looked at for the offer
    // On a first start (no port stored) with no serial port this user may open: offers the
    // agent's simulated meter instead.
    void offerSimulatedMeter();
    // The link, the poll controller, the recording, the open log and the traffic.
    std::unique_ptr<Session> session_;
    QPen pen_; // set once by SetPenDefaults
    std::vector<std::pair<QWidget*, int>> pictures_;
    AnchorLayout* linkAnchors_ = nullptr;
    int linkExtraShown_ = 0; // the strip's height in the open window; 0: not shown
    void updateLineFields();
    void createLinkExtra();
    std::unique_ptr<PlotAnalysis> analysis_;
};

} // namespace spectr
