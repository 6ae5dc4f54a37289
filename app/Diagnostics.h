#pragma once
// Diagnostic output for soak and crash runs, off by default.
//
// SPECTR_DIAG=1 makes the tool print one line to stderr per handled reply and per agent
// error, after the handler has finished (so a "records=N" figure means N records have been
// handed to the OS). SPECTR_DIAG_RECORD=PATH also starts recording to PATH at start-up, as if
// the user had chosen that name in the save dialog. Nothing changes when neither is set.
//
//   spectr-diag: reply cmd=0 replies=12 errors=3 records=12
//   spectr-diag: error type=2 replies=12 errors=4 records=12

namespace spectr {

class TForm1;

// Reads the two variables; binds the diagnostic lines to the window's agent link and starts
// the recording when asked. Returns whether diagnostics are on.
bool InstallDiagnostics(TForm1& form);

} // namespace spectr
