#pragma once
// The baseline and report files, shared with the window (diagnosis/qt/DiagnosisJson.h), under
// the names vy2's commands use.

#include "diagnosis/qt/DiagnosisJson.h"
#include "diagnosis/qt/LogCheck.h"

namespace spectr::vy2 {

using report::BaselineFileName;
using report::BaselineFolder;
using report::BaselineFromJson;
using report::BaselineOfWindow;
using report::BaselinePathFor;
using report::BaselineToJson;
using report::HealthIdentity;
using report::HealthToJson;
using report::ListBaselines;
using report::NowIso;
using report::ReadBaselineFile;
using report::RemoveBaseline;
using report::ReportId;
using report::ReportIdentity;
using report::Sha256OfFile;
using report::Sha256OfFiles;
using report::VerdictToJson;
using report::WriteNewBaselineFile;

} // namespace spectr::vy2
