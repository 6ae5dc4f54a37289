#include "display/PlotLabels.h"

#include <algorithm>
#include <cmath>

namespace spectr {

namespace {

// The rows each curve lights in each pixel column of [left, left + width): one interval a curve
// a column (a line is continuous, so its pixels in one column are one run).
class Occupancy {
public:
    Occupancy(std::int32_t left, std::int32_t width, const std::vector<PixelCurve>& curves)
        : left_(left), columns_(static_cast<std::size_t>(std::max(width, 0))) {
        const std::int32_t right = left + std::max(width, 0);
        for (const PixelCurve& curve : curves) {
            // This curve's run in each column, then added to the column's list.
            std::vector<std::pair<double, double>> run(columns_.size(), {1e300, -1e300});
            auto add = [&](long column, double y0, double y1) {
                if (column < left || column >= right)
                    return;
                auto& r = run[static_cast<std::size_t>(column - left)];
                r.first = std::min({r.first, y0, y1});
                r.second = std::max({r.second, y0, y1});
            };
            for (std::size_t i = 0; i + 1 < curve.size(); ++i) {
                PixelPoint a = curve[i], b = curve[i + 1];
                if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y))
                    continue;
                if (a.x > b.x)
                    std::swap(a, b);
                if (b.x < left - 1 || a.x > right + 1)
                    continue;
                if (b.x - a.x < 1e-9) { // a vertical step
                    add(std::lround(a.x), a.y, b.y);
                    continue;
                }
                const auto yAt = [&](double x) { return a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x); };
                // Column c holds the pixels whose centres round to it: x in [c - 0.5, c + 0.5).
                const long first = std::max<long>(std::lround(a.x), left);
                const long last = std::min<long>(std::lround(b.x), right - 1);
                for (long c = first; c <= last; ++c) {
                    const double x0 = std::max(a.x, c - 0.5), x1 = std::min(b.x, c + 0.5);
                    add(c, yAt(x0), yAt(x1));
                }
            }
            for (std::size_t c = 0; c < columns_.size(); ++c)
                if (run[c].first <= run[c].second)
                    columns_[c].push_back(run[c]);
        }
    }

    // Whether a curve lights a pixel of column `column` in rows [top, bottom): a line at y lights
    // row round(y).
    bool hit(std::int32_t column, std::int32_t top, std::int32_t bottom) const {
        if (column < left_ || column >= left_ + static_cast<std::int32_t>(columns_.size()))
            return false;
        const double rowLo = top - 0.5, rowHi = bottom - 0.5;
        for (const auto& [lo, hi] : columns_[static_cast<std::size_t>(column - left_)])
            if (hi >= rowLo && lo < rowHi)
                return true;
        return false;
    }

    // For rows [top, bottom): how many columns from the first up to each one are hit, so that a
    // box's cost is one difference.
    std::vector<std::size_t> prefix(std::int32_t top, std::int32_t bottom) const {
        std::vector<std::size_t> p(columns_.size() + 1, 0);
        for (std::size_t c = 0; c < columns_.size(); ++c)
            p[c + 1] = p[c] + (hit(left_ + static_cast<std::int32_t>(c), top, bottom) ? 1 : 0);
        return p;
    }

    std::int32_t left() const { return left_; }

private:
    std::int32_t left_;
    std::vector<std::vector<std::pair<double, double>>> columns_;
};

} // namespace

std::size_t CoveredColumns(const LabelRect& r, const std::vector<PixelCurve>& curves) {
    if (r.empty())
        return 0;
    const Occupancy o(r.left, r.width, curves);
    std::size_t n = 0;
    for (std::int32_t c = r.left; c < r.right(); ++c)
        n += o.hit(c, r.top, r.bottom()) ? 1 : 0;
    return n;
}

namespace {

constexpr std::int32_t kMargin = 2; // between a text and the plot's frame

bool Clear(const LabelRect& r, const LabelRect& plot, const std::vector<LabelRect>& obstacles) {
    if (!r.inside(plot))
        return false;
    return std::none_of(obstacles.begin(), obstacles.end(), [&](const LabelRect& o) { return o.intersects(r); });
}

// Places a box of w x h: the clear spot that covers the fewest curve columns, earlier spots first
// on a tie. Spots: along the top from the right to the left, under each text kept clear, along
// the bottom.
struct Spot {
    LabelRect rect;
    std::size_t cost = 0; // curve columns covered
};

std::optional<Spot> BestSpot(const LegendRequest& q, const Occupancy& o, std::int32_t w, std::int32_t h) {
    const LabelRect& p = q.plot;
    if (w <= 0 || h <= 0 || w > p.width - 2 * kMargin || h > p.height - 2 * kMargin)
        return std::nullopt;
    std::vector<std::int32_t> tops{p.top + kMargin};
    for (const LabelRect& k : q.keepClear)
        if (k.bottom() + 1 > p.top + kMargin && k.bottom() + 1 + h <= p.bottom() - kMargin)
            tops.push_back(k.bottom() + 1);
    tops.push_back(p.bottom() - kMargin - h);
    const std::int32_t rightmost = p.right() - kMargin - w, leftmost = p.left + kMargin;
    std::vector<std::int32_t> lefts;
    for (std::int32_t x = rightmost; x > leftmost; x -= 4)
        lefts.push_back(x);
    lefts.push_back(leftmost);

    std::optional<Spot> best;
    for (const std::int32_t top : tops) {
        const std::vector<std::size_t> hits = o.prefix(top, top + h);
        for (const std::int32_t left : lefts) {
            const LabelRect r{left, top, w, h};
            if (!Clear(r, p, q.keepClear))
                continue;
            const auto from = static_cast<std::size_t>(left - o.left());
            const std::size_t cost = hits[from + static_cast<std::size_t>(w)] - hits[from];
            if (!best || cost < best->cost) {
                best = Spot{r, cost};
                if (cost == 0)
                    return best;
            }
        }
    }
    return best;
}

// The short entries side by side in rows no wider than `room`, placed; nothing when an entry
// is wider than that or the box fits nowhere.
std::optional<std::pair<Spot, LegendLayout>> ShortRows(const LegendRequest& q, const Occupancy& o, std::int32_t room) {
    const std::int32_t gap = 3 * q.padding;
    std::vector<std::pair<std::int32_t, std::int32_t>> at; // x within the box's inside, row
    std::int32_t x = 0, row = 0, widest = 0;
    for (const LegendEntrySize& e : q.entries) {
        const std::int32_t ew = q.sampleWidth + e.shortWidth;
        if (ew > room)
            return std::nullopt;
        if (x > 0 && x + gap + ew > room) {
            ++row;
            x = 0;
        }
        if (x > 0)
            x += gap;
        at.emplace_back(x, row);
        x += ew;
        widest = std::max(widest, x);
    }
    const auto spot = BestSpot(q, o, 2 * q.padding + widest, 2 * q.padding + (row + 1) * q.lineHeight);
    if (!spot)
        return std::nullopt;
    LegendLayout l;
    l.box = spot->rect;
    l.shortForm = true;
    for (std::size_t i = 0; i < q.entries.size(); ++i)
        l.entries.push_back({l.box.left + q.padding + at[i].first, l.box.top + q.padding + at[i].second * q.lineHeight,
                             q.sampleWidth + q.entries[i].shortWidth, q.lineHeight});
    return std::make_pair(*spot, l);
}

} // namespace

std::optional<LegendLayout> PlaceLegend(const LegendRequest& q) {
    if (q.entries.empty() || q.lineHeight <= 0)
        return std::nullopt;
    const std::int32_t n = static_cast<std::int32_t>(q.entries.size());
    // A column of long entries.
    std::int32_t textWidth = 0;
    for (const LegendEntrySize& e : q.entries)
        textWidth = std::max(textWidth, e.fullWidth);
    const Occupancy o(q.plot.left, q.plot.width, q.curves);
    std::optional<LegendLayout> column;
    std::size_t columnCost = 0;
    if (const auto spot = BestSpot(q, o, 2 * q.padding + q.sampleWidth + textWidth, 2 * q.padding + n * q.lineHeight)) {
        column.emplace();
        column->box = spot->rect;
        columnCost = spot->cost;
        for (std::int32_t i = 0; i < n; ++i)
            column->entries.push_back({spot->rect.left + q.padding, spot->rect.top + q.padding + i * q.lineHeight,
                                       q.sampleWidth + q.entries[static_cast<std::size_t>(i)].fullWidth, q.lineHeight});
        if (columnCost == 0)
            return column;
    }
    // The short entries side by side: in rows as wide as the plot, then narrower ones, for a
    // spot that covers no curve.
    const std::int32_t room = q.plot.width - 2 * kMargin - 2 * q.padding;
    std::optional<std::pair<Spot, LegendLayout>> rows;
    for (const std::int32_t part : {1, 2, 3, 4}) {
        const auto r = ShortRows(q, o, room / part);
        if (!r)
            continue;
        if (r->first.cost == 0)
            return r->second;
        if (!rows || r->first.cost < rows->first.cost)
            rows = r;
    }
    // Covering some of the curves, the long column where it covers the fewest.
    if (column)
        return column;
    if (rows)
        return rows->second;
    return std::nullopt;
}

std::vector<std::optional<PlacedPeakLabel>> PlacePeakLabels(const LabelRect& plot,
                                                            const std::vector<LabelRect>& keepClear,
                                                            const std::vector<LabelRect>& marks,
                                                            const std::vector<PeakLabelRequest>& peaks,
                                                            std::int32_t h) {
    std::vector<std::optional<PlacedPeakLabel>> out(peaks.size());
    std::vector<LabelRect> obstacles = keepClear;
    obstacles.insert(obstacles.end(), marks.begin(), marks.end());
    constexpr std::int32_t kGap = 6;     // between a mark's centre and its label
    constexpr std::int32_t kMarkHeight = 8;
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        const PeakLabelRequest& pk = peaks[i];
        if (!std::isfinite(pk.at.x) || !std::isfinite(pk.at.y) || h <= 0)
            continue;
        const auto ax = static_cast<std::int32_t>(std::lround(pk.at.x));
        const auto ay = static_cast<std::int32_t>(std::lround(pk.at.y));
        for (const bool shortForm : {false, true}) {
            const std::int32_t w = shortForm ? pk.shortWidth : pk.fullWidth;
            if (w <= 0 || w > plot.width || h > plot.height)
                continue;
            const std::int32_t above = ay - h, below = ay + kMarkHeight;
            const LabelRect spots[] = {
                {ax + kGap, above, w, h},     {ax - kGap - w, above, w, h}, {ax - w / 2, above - 1, w, h},
                {ax + kGap, below, w, h},     {ax - kGap - w, below, w, h}, {ax - w / 2, below + 2, w, h},
            };
            std::optional<LabelRect> chosen;
            for (const LabelRect& r : spots)
                if (Clear(r, plot, obstacles)) {
                    chosen = r;
                    break;
                }
            if (!chosen) {
                // Moved inside the plot from where it would have crossed the edge.
                for (LabelRect r : spots) {
                    r.left = std::clamp(r.left, plot.left, plot.right() - w);
                    r.top = std::clamp(r.top, plot.top, plot.bottom() - h);
                    if (Clear(r, plot, obstacles)) {
                        chosen = r;
                        break;
                    }
                }
            }
            if (!chosen) {
                // Slid up or down beside the mark, no further than two lines from it.
                const std::int32_t from = std::max(plot.top, above - 2 * h);
                const std::int32_t to = std::min(plot.bottom() - h, below + 2 * h);
                for (std::int32_t top = from; top <= to && !chosen; top += 2)
                    for (const std::int32_t left : {ax + kGap, ax - kGap - w}) {
                        const LabelRect r{std::clamp(left, plot.left, plot.right() - w), top, w, h};
                        if (Clear(r, plot, obstacles)) {
                            chosen = r;
                            break;
                        }
                    }
            }
            if (chosen) {
                out[i] = PlacedPeakLabel{*chosen, shortForm};
                obstacles.push_back(*chosen);
                break;
            }
        }
    }
    return out;
}

} // namespace spectr
