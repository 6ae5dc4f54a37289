#pragma once
// "Найти прибор": the bus scan of the link settings window. It runs agentlink::TScanner on one
// of the agent's ports as a client of the agent of its own, beside the window's polling, and
// shows what answered; a click on a result hands it to the link settings.
//
// A quick scan (the settings in use and the common ones first, up to the first meter) starts
// as soon as the dialog opens; a full one over the chosen addresses and line settings at every
// rate is a button away. Stop ends either at once.

#include "agentlink/Scan.h"
#include "platform/MessageBus.h"
#include "platform/Timer.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QSpinBox;
class QPushButton;
class QTableWidget;

namespace spectr {

class FindMeterDialog : public QDialog {
    Q_OBJECT
public:
    struct Start {
        std::uint8_t port = 1;
        unsigned baud = 9600;        // the settings in use, tried first by the quick scan
        std::string line = "8N1";
        int address = 36;
    };
    FindMeterDialog(platform::MessageBus& bus, platform::TimerService& timers, const Start& start,
                    QWidget* parent = nullptr);
    ~FindMeterDialog() override;

    // The addresses of the address field ("1-247", "36", "1-10,36"); nothing when it is not such
    // a list.
    static std::optional<std::vector<int>> ParseAddresses(const QString& text);

    void startQuick();
    void startFull();
    void stop();
    bool running() const;
    const agentlink::TScanner& scanner() const { return *scanner_; }

    QLabel* portLabel = nullptr;
    QLineEdit* addressEdit = nullptr;
    QSpinBox* latencyEdit = nullptr;  // the adapter's or gateway's latency, ms, added to each time-out
    QCheckBox* lineBoxes[4] = {};  // 8N1, 8E1, 8O1, 8N2
    QPushButton* quickButton = nullptr;
    QPushButton* fullButton = nullptr;
    QPushButton* stopButton = nullptr;
    QPushButton* closeButton = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* status = nullptr;
    QTableWidget* results = nullptr;

    // The clock of the times to answer (a steady one by default).
    static std::function<double()> ClockMs;

signals:
    // A result was clicked: its settings go to the link settings.
    void chosen(const agentlink::TScanFound& found);

private:
    void run(bool quick);
    void addResult(const agentlink::TScanFound& f);
    void scanEnded(agentlink::TScanner::TEnd end);
    void setRunning(bool on);

    Start start_;
    std::unique_ptr<agentlink::TScanner> scanner_;
    QString note_;  // what the agent could not do, kept beside the status
    bool quick_ = false;
};

} // namespace spectr
