/*
 * Finds the agent's executable and starts it detached. FindAgentExecutable adds a trailing
 * separator, builds the two candidate paths with AgentCandidates (the second one through DirUp)
 * and returns the first that is a file. StartAgentDetached launches it with
 * AgentProcessEnvironment, which outside Windows also points the agent's log at AgentLogPath.
 */
#include "app/AgentDiscovery.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace spectr {

QString AgentExecutableName() {
#ifdef Q_OS_WIN
    return QStringLiteral("Vyagent.exe");
#else
    return QStringLiteral("vyagent");
#endif
}

QChar DirSeparator() {
#ifdef Q_OS_WIN
    return QLatin1Char('\\');
#else
    return QLatin1Char('/');
#endif
}

QString DirUp(const QString& path, QChar separator) {
    const qsizetype len = path.size();
    if (len == 0)
        return {};
    // Positions from 1 as the rule is stated: search from L - 1 down to 1, k = 1 if none.
    qsizetype k = 1;
    // Trace with '/' and "/a/b/" (len 5): pos 4 tests path[3] 'b', pos 3 tests path[2] '/', so k =
    // 3; left(2) is "/a", and the trailing '/' makes "/a/".
    for (qsizetype pos = len - 1; pos >= 1; --pos) {
        if (path[pos - 1] == separator) {
            k = pos;
            break;
        }
    }
    // k stays 1 when no separator precedes the last character, or the only one is at index 0; "/a"
    // therefore has an empty parent.
    QString result = (k == 1) ? QString() : path.left(k - 1);
    if (path[len - 1] == separator)
        result += separator;
    return result;
}

QStringList AgentCandidates(const QString& dir, QChar separator, const QString& name) {
    return {dir + name, DirUp(dir, separator) + QStringLiteral("Agent") + separator + name};
}

QProcessEnvironment AgentProcessEnvironment(const QProcessEnvironment& base) {
    QProcessEnvironment env = base;
    env.insert(QStringLiteral("VYAGENT_EXIT_WHEN_UNUSED"), QStringLiteral("30"));
#ifndef Q_OS_WIN
    // A log file already named in the base environment is kept; only an unset or empty value is
    // replaced.
    if (env.value(QStringLiteral("VYAGENT_LOG_FILE")).isEmpty())
        env.insert(QStringLiteral("VYAGENT_LOG_FILE"), AgentLogPath(base));
#endif
    return env;
}

QString AgentLogPath(const QProcessEnvironment& env) {
    // The XDG base directories: a relative path there is to be ignored.
    QString state = env.value(QStringLiteral("XDG_STATE_HOME"));
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = env.value(QStringLiteral("HOME"), QDir::homePath()) + QStringLiteral("/.local/state");
    return state + QStringLiteral("/spectr/vyagent.log");
}

QString FindAgentExecutable(QString programDir) {
    const QChar sep = DirSeparator();
    if (!programDir.endsWith(sep))
        programDir += sep;
    for (const QString& candidate : AgentCandidates(programDir, sep, AgentExecutableName()))
        if (QFileInfo(candidate).isFile())
            return candidate;
    return {};
}

bool StartAgentDetached(const QString& program, qint64* pid) {
    QProcess p;
    p.setProgram(program);
    p.setArguments({});
    p.setProcessEnvironment(AgentProcessEnvironment());
    // All three standard streams go to the null device, so whatever the agent writes to them is
    // discarded.
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    p.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        args->startupInfo->wShowWindow = SW_HIDE;
    });
#endif
    return p.startDetached(pid);
}

} // namespace spectr
