#include "app/Diagnostics.h"

#include "app/MainWindow.h"
#include "logfiles/LogWriter.h"

#include <cstdio>
#include <cstdlib>

namespace spectr {
namespace {

long long recordsWritten() { return LogFile ? static_cast<long long>(LogFile->RecordsWritten()) : 0; }

void line(const char* what, int value) {
    std::fprintf(stderr, "spectr-diag: %s=%d replies=%d errors=%d records=%lld\n", what, value, ReplyCount,
                 ErrorCount, recordsWritten());
    std::fflush(stderr);
}

} // namespace

bool InstallDiagnostics(TForm1& form) {
    const char* on = std::getenv("SPECTR_DIAG");
    const char* record = std::getenv("SPECTR_DIAG_RECORD");
    if ((!on || !*on || *on == '0') && (!record || !*record))
        return false;

    // The session tells these after the window has handled the event: the line reports its
    // outcome. A stray reply while probing is passed over: only a real identification counts.
    Session& session = form.session();
    QObject::connect(&session, &Session::deviceIdentified, &form, [] {
        std::fprintf(stderr, "spectr-diag: identified\n");
        std::fflush(stderr);
    });
    QObject::connect(&session, &Session::exchangeFinished, &form, [](const Exchange& e) {
        if (e.identified && e.outcome == agentlink::ExchangeOutcome::Good)
            line("reply cmd", e.command);
    });
    QObject::connect(&session, &Session::agentErrorReported, &form, [](std::uint8_t t) { line("error type", t); });
    if (record && *record) {
        form.SaveDialog1->FileName = QString::fromLocal8Bit(record);
        bool canClose = true;
        form.SaveDialog1CanClose(form.SaveDialog1.get(), canClose);
    }
    std::fprintf(stderr, "spectr-diag: ready\n");
    std::fflush(stderr);
    return true;
}

} // namespace spectr
