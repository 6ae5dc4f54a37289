#pragma once
// Where the texts inside a plot go: the legend of its traces and the labels of its peaks, so that
// no text leaves the plot, covers another text, a mark or a text drawn over the plot (the
// warning line), and the legend covers as little of the curves as it can. Toolkit-free: the
// painter measures the texts and draws what this returns.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace spectr {

// A rectangle in pixels, x to the right, y downwards; it covers [left, left + width) x
// [top, top + height).
struct LabelRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    std::int32_t right() const { return left + width; }   // one past the last column
    std::int32_t bottom() const { return top + height; }  // one past the last row
    bool empty() const { return width <= 0 || height <= 0; }
    bool intersects(const LabelRect& o) const {
        return !empty() && !o.empty() && left < o.right() && o.left < right() && top < o.bottom() &&
               o.top < bottom();
    }
    bool inside(const LabelRect& outer) const {
        return left >= outer.left && top >= outer.top && right() <= outer.right() && bottom() <= outer.bottom();
    }
    friend bool operator==(const LabelRect&, const LabelRect&) = default;
};

struct PixelPoint {
    double x = 0;
    double y = 0;
};
// A curve as drawn: its vertices in pixels, left to right, joined by straight lines.
using PixelCurve = std::vector<PixelPoint>;

// How many pixel columns of `r` one of the curves passes through (a column counts once however
// many curves cross it). The legend's cost of standing at `r`.
std::size_t CoveredColumns(const LabelRect& r, const std::vector<PixelCurve>& curves);

// ---- Legend --------------------------------------------------------------------------------

struct LegendEntrySize {
    std::int32_t fullWidth = 0;  // the text's width in the entry's long form
    std::int32_t shortWidth = 0; // and in its short form (the row form uses it)
};

struct LegendRequest {
    LabelRect plot;                      // the texts stay inside
    std::vector<LabelRect> keepClear;    // texts drawn over the plot by others
    std::vector<PixelCurve> curves;      // what the legend should not cover
    std::vector<LegendEntrySize> entries;
    std::int32_t lineHeight = 0;         // of one entry
    std::int32_t sampleWidth = 0;        // the coloured line before each text, its gap included
    std::int32_t padding = 2;            // between the box and its entries
};

struct LegendLayout {
    LabelRect box;                       // the frame round all entries
    std::vector<LabelRect> entries;      // each entry's place: sample and text
    bool shortForm = false;              // the entries stand in rows with their short texts
};

// The legend's place: a column of long entries in the spot along the top (then under each text
// kept clear, then along the bottom) that covers no curve, the one nearest the top right first;
// when there is none, the short entries side by side in rows (as wide as the plot, then
// narrower) where they cover no curve; when there is none either, the column where it covers
// the fewest curve columns, or the rows when the column fits nowhere. Nothing when neither fits
// beside the texts to keep clear, or there are no entries.
std::optional<LegendLayout> PlaceLegend(const LegendRequest& request);

// ---- Peak labels ---------------------------------------------------------------------------

struct PeakLabelRequest {
    PixelPoint at;                       // the top of the peak's mark
    std::int32_t fullWidth = 0;          // "frequency; amplitude"
    std::int32_t shortWidth = 0;         // the frequency alone
};

struct PlacedPeakLabel {
    LabelRect rect;
    bool shortForm = false;
};

// Labels for the peaks in `peaks`, highest ranked first. Each label goes to the first place
// that stays inside `plot` and clear of `keepClear`, `marks` (the peaks' own marks) and the
// labels placed before it: beside its mark to the right, to the left, above it, then the same
// below it, then each of these moved inside the plot, then slid up or down beside the mark (at
// most two lines away); a label that fits nowhere tries its short text,
// and a label that fits nowhere in either form is left out (nothing in its slot). The result
// has one slot per peak.
std::vector<std::optional<PlacedPeakLabel>> PlacePeakLabels(const LabelRect& plot,
                                                            const std::vector<LabelRect>& keepClear,
                                                            const std::vector<LabelRect>& marks,
                                                            const std::vector<PeakLabelRequest>& peaks,
                                                            std::int32_t lineHeight);

} // namespace spectr
