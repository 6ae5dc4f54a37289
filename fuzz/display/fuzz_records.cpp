// An arbitrary 880-byte record with arbitrary window geometry and decoding inputs: decoding,
// the spectrum points, the polyline and the panel texts must neither crash nor read outside
// the record.

#include "display/InfoPanel.h"
#include "display/PlotGeometry.h"
#include "display/SpectrumPlot.h"
#include "record/DecodeParams.h"
#include "record/MeasureRecord.h"
#include "record/OleDate.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

template <typename T>
T Take(const std::uint8_t*& p, std::size_t& left) {
    T v{};
    const std::size_t n = left < sizeof v ? left : sizeof v;
    std::memcpy(&v, p, n);
    p += n;
    left -= n;
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The record lives in a buffer of exactly 880 bytes, so ASan sees any read beyond it.
    auto bytes = std::make_unique<std::uint8_t[]>(spectr::kRecordSize);
    const std::size_t n = size < spectr::kRecordSize ? size : spectr::kRecordSize;
    std::memcpy(bytes.get(), data, n);
    const std::uint8_t* p = data + n;
    std::size_t left = size - n;

    const std::span<const std::uint8_t, spectr::kRecordSize> raw(bytes.get(), spectr::kRecordSize);
    const spectr::RecordView view(raw);
    const spectr::TMeasureRecord rec = spectr::DecodeRecord(raw);

    spectr::PlotLayout layout;
    layout.ClientWidth = Take<std::int32_t>(p, left);
    layout.ClientHeight = Take<std::int32_t>(p, left);
    layout.MemoWidth = Take<std::int32_t>(p, left);
    layout.ToolBarHeight = Take<std::int32_t>(p, left);
    layout.TrackBarHeight = Take<std::int32_t>(p, left);
    const std::uint8_t flags = Take<std::uint8_t>(p, left);
    layout.ControlsVisible = flags & 1;
    layout.ModeName = (flags & 2) ? spectr::kModeMonitoring : spectr::kModeViewing;
    const spectr::PlotArea area = spectr::CalcPlotArea(layout);

    const auto clock = Take<std::int32_t>(p, left);
    const auto previous = Take<double>(p, left);
    const auto mouseX = Take<std::int32_t>(p, left);
    const auto windowLeft = Take<std::int32_t>(p, left);

    // The reply as the viewer hands it over: its own copy of the valid bytes, nothing more.
    const auto valid = rec.ValidData();
    const std::unique_ptr<std::uint8_t[]> reply(new std::uint8_t[valid.size() + 1]);
    std::memcpy(reply.get(), valid.data(), valid.size());
    const spectr::DecodedParams d =
        spectr::DecodeParams({reply.get(), valid.size()}, clock, previous, ",");

    const auto a = spectr::SpectrumPolyline(rec, area);
    const auto b = spectr::SpectrumPolyline(view, area);
    if (a != b) std::abort();
    if (a && rec.Kind != spectr::kKindSpectrum) std::abort();
    (void)spectr::SpectrumPoints(view.ValidData());

    const double f = spectr::ReadoutFrequency(mouseX, windowLeft, area, d.MaxFreq);
    (void)spectr::ReadoutText(f, ",");
    (void)spectr::UpdateMemoLines(layout.ModeName, view.DeviceIdBytes(),
                                  spectr::FormatIso8601(view.Time()), d);
    (void)spectr::PaintInfoLines(area, layout.ControlsVisible, valid.empty() ? 0 : valid[0],
                                 "0:00:00", clock, mouseX);
    return 0;
}
