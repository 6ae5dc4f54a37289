#pragma once
// The verification report as a PDF of two A4 pages, written with Qt's own PDF writer: the
// meter's identity, the time span and records, the indicators with value, limits and verdict,
// the overall verdict with its NAMUR NE 107 category, the window's spectrum within the
// baseline's envelope, the trends of the main indicators with their limits, the log's SHA-256
// and the report's ID. Russian, or English.

#include "app/core/Language.h"
#include "diagnosis/Verify.h"
#include "diagnosis/qt/IndicatorChart.h"

#include <optional>
#include <string>
#include <vector>

namespace spectr::report {

struct ReportContent {
    const diag::WindowResult* window = nullptr;
    const diag::Verdict* verdict = nullptr;
    const diag::Baseline* baseline = nullptr; // none: absolute limits only
    std::optional<int> port, baud;            // where the records came from, when known
    std::string toolName = "vy2";            // the program that made it: vy2 or the window (spectr)
    std::string toolVersion;
    std::string logPath, logSha256;
    std::string baselinePath;
    std::string reportId, created;            // created: ISO 8601
    std::vector<IndicatorTrend> trends;       // the main indicators over the window
};

// The indicators whose trends the report shows.
std::vector<diag::Indicator> ReportTrendIndicators();

// Writes the PDF; false with `error` set when it cannot be written. Needs a QGuiApplication
// (fonts); makes one, offscreen, when there is no application.
bool WriteReportPdf(const ReportContent& content, Language language, const std::string& path, std::string& error);

} // namespace spectr::report
