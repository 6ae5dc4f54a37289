#pragma once
// The traffic window: every request and reply between the program and the agent as it
// passes, newest last, with totals, pause, clear, a filter by kind and saving as text or CSV.
//
// The session records every exchange into its bounded agentlink::TrafficLog from the start, so
// the window shows what came before it was opened. It only observes: nothing here changes what
// is sent.

#include "agentlink/Traffic.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QListView;
class QPushButton;

namespace spectr {

class Session;

// The lines of the log for a list view: one row per request, reply or agent error, only
// for exchanges that pass the filter. Rows refer to exchanges by number, so the view holds
// no copy of the traffic.
class TrafficListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit TrafficListModel(const agentlink::TrafficLog& log, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void setFilter(agentlink::TrafficFilter filter);
    agentlink::TrafficFilter filter() const { return filter_; }
    // Brings the rows up to the log: drops those whose exchange left the ring, adds new ones.
    void sync();
    void rebuild();

private:
    struct Row {
        std::uint64_t number;
        bool answer;
    };
    const agentlink::TrafficExchange* find(std::uint64_t number) const;
    void appendRows(const agentlink::TrafficExchange& e);

    const agentlink::TrafficLog& log_;
    agentlink::TrafficFilter filter_ = agentlink::TrafficFilter::All;
    std::deque<Row> rows_;
    std::uint64_t processed_ = 0;  // exchanges below this number have all their rows
};

class TrafficWindow : public QWidget {
    Q_OBJECT
public:
    TrafficWindow(agentlink::TrafficLog& log, QWidget* parent);

    // The log changed: show it unless paused.
    void recorded();
    bool paused() const;
    void setPaused(bool paused);
    void clear();
    void setFilter(agentlink::TrafficFilter filter);
    // Writes the filtered log as text or CSV; a failure is shown as an error box.
    bool saveTo(const QString& path, bool csv);

    QListView* list() const { return list_; }
    TrafficListModel* model() const { return model_; }
    QString totalsText() const;

private:
    void save();
    void showTotals();

    agentlink::TrafficLog& log_;
    TrafficListModel* model_;
    QListView* list_;
    QPushButton* pause_;
    QComboBox* filter_;
    QLabel* totals_;
};

// The window that shows a session's traffic log (created on first opening). Binds key T on
// `form` to open the window.
class TrafficMonitor {
public:
    using Clock = std::function<std::int64_t()>;  // ms; time of day = value % 86400000
    TrafficMonitor(Session& session, QWidget* form);
    ~TrafficMonitor();
    TrafficMonitor(const TrafficMonitor&) = delete;
    TrafficMonitor& operator=(const TrafficMonitor&) = delete;

    void open();
    // Another clock for the times of the lines (pictures made on a virtual clock).
    void setClock(Clock clock);
    const agentlink::TrafficLog& log() const;
    TrafficWindow* window() const { return window_; }

    // Local wall time in ms since the epoch, shifted by the UTC offset.
    static std::int64_t LocalNowMs();

private:
    Session& session_;
    QWidget* form_;
    QPointer<TrafficWindow> window_;
    QMetaObject::Connection changed_;
};

} // namespace spectr
