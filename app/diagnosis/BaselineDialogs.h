#pragma once
// The baselines in the window: "Запомнить как эталон" makes one from the open log (whole or a
// span) or from minutes of live records, as `vy2 baseline create` makes it and where it keeps
// it; "Эталоны" lists the kept ones and renames and removes them (diagnosis/qt/DiagnosisJson.h).

#include <QDialog>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace platform {
class TimerService;
}

namespace spectr {

class RecordCollector;
class RecordSourcePicker;
class Session;

class RememberBaselineDialog final : public QDialog {
    Q_OBJECT
public:
    RememberBaselineDialog(Session& session, platform::TimerService& timers, QWidget* parent);

    RecordSourcePicker& source() { return *picker_; }
    RecordCollector& collector() { return *collector_; }
    // Starts collecting the chosen records; the baseline is written when they are in.
    void start();
    // Where the last baseline was written (empty: none yet).
    const QString& storedPath() const { return stored_; }

signals:
    void stored(const QString& path);

private:
    void collected(bool ok);

    Session& session_;
    RecordSourcePicker* picker_ = nullptr;
    RecordCollector* collector_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* startButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QString stored_;
};

class BaselineListDialog final : public QDialog {
    Q_OBJECT
public:
    explicit BaselineListDialog(QWidget* parent);

    QTreeWidget& list() { return *list_; }
    void refresh();
    // The selected baseline renamed (asks for the name) or removed (asks first); false when
    // nothing happened.
    bool renameSelected();
    bool removeSelected();

signals:
    void changed();

private:
    QString selectedFile() const;

    QTreeWidget* list_ = nullptr;
    QLabel* folder_ = nullptr;
    QPushButton* renameButton_ = nullptr;
    QPushButton* removeButton_ = nullptr;
};

} // namespace spectr
