#pragma once
// The record bar of the viewing mode: beside the slider, the selected record's number of the
// file's total, its date and time, and its kind. Off until the user turns it on (key B in the
// viewing mode), so the window looks as designed unless asked otherwise. It follows the
// session: each record of the open log the session shows is named here.

#include "record/MeasureRecord.h"

#include <QLabel>

#include <cstddef>
#include <string>

namespace spectr {

class Session;

// "Запись 12 346 из 1 000 000 · 14.12.2026 03:12:45 · спектр": the number counted from 1, in
// groups of three; `when` as given; the kind named ("спектр", "параметры", else "тип N").
// In the language in force: "Record 12 346 of 1 000 000 · ... · spectrum" in English.
std::string RecordBarText(std::size_t index, std::size_t total, std::uint8_t kind,
                          const std::string& when);

class RecordBar final : public QLabel {
public:
    // Width taken from the slider's row while the bar is on.
    static constexpr int kWidth = 290;

    RecordBar(Session& session, QWidget* parent);

    bool enabledByUser() const { return on_; }
    void setEnabledByUser(bool on) { on_ = on; }

    void showRecord(std::size_t index, std::size_t total, const TMeasureRecord& r);
    void showNothing() { clear(); }

private:
    Session& session_;
    bool on_ = false;
};

} // namespace spectr
