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

    // Chained after the window's own handlers: the line reports their outcome.
    auto reply = form.FormAgent1->OnSendString;
    form.FormAgent1->OnSendString = [reply](agentlink::TFormAgent* s, std::span<const std::uint8_t> r, int c,
                                            int e, int n) {
        const bool wasIdentified = Identified;
        if (reply) reply(s, r, c, e, n);
        if (!wasIdentified) {
            // A stray reply while probing is passed over: only a real identification counts.
            if (Identified) {
                std::fprintf(stderr, "spectr-diag: identified\n");
                std::fflush(stderr);
            }
            return;
        }
        line("reply cmd", c);
    };
    auto error = form.FormAgent1->OnError;
    form.FormAgent1->OnError = [error](agentlink::TFormAgent* s, std::uint8_t t) {
        if (error) error(s, t);
        line("error type", t);
    };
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
