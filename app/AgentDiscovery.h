#pragma once
// Where the agent's executable is looked for: next to the program, then in a directory
// "Agent" beside the program's directory; and how it is started. Shared by the window and
// `vy2 record`, so it needs QtCore only (no display).

#include <QChar>
#include <QString>
#include <QProcessEnvironment>
#include <QStringList>

namespace spectr {

// "Vyagent.exe" on Windows, "vyagent" elsewhere.
QString AgentExecutableName();
// The platform's directory separator ('\\' on Windows, '/' elsewhere).
QChar DirSeparator();

// The parent of a directory path. The backward search for the separator skips the last
// character, so a trailing separator is not found; nothing found (or only at the first
// position) gives an empty text; a trailing separator of Path is kept on the result.
// With '\\': C:\Tools\Spectr\ -> C:\Tools\ ;  C:\ -> \ ;  C:\Tools\Spectr -> C:\Tools.
QString DirUp(const QString& path, QChar separator);

// The two candidates for a program directory `dir` that ends in the separator, in the order
// they are tried: dir + name, DirUp(dir) + "Agent" + separator + name.
QStringList AgentCandidates(const QString& dir, QChar separator, const QString& name);

// The environment the agent is started with: ours, plus VYAGENT_EXIT_WHEN_UNUSED=30, so
// that an agent we started ends (and frees the ports) 30 s after its last client has gone.
// An agent started by hand has no such variable and runs until stopped. Outside Windows also
// VYAGENT_LOG_FILE=AgentLogPath(), unless our environment names a log file already: the
// agent's standard streams go nowhere, and its log says why a port fails.
QProcessEnvironment AgentProcessEnvironment(const QProcessEnvironment& base = QProcessEnvironment::systemEnvironment());

// Where an agent we start writes its log: $XDG_STATE_HOME/spectr/vyagent.log, or
// ~/.local/state/spectr/vyagent.log when that is not set to an absolute path.
QString AgentLogPath(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

// The first candidate for the program directory `programDir` (with or without a trailing
// separator) that is a file; empty when there is none.
QString FindAgentExecutable(QString programDir);

// Starts `program` without waiting, hidden, with AgentProcessEnvironment() and its standard
// streams on the null device. False when it could not be started; `pid` gets its process id.
bool StartAgentDetached(const QString& program, qint64* pid = nullptr);

} // namespace spectr
