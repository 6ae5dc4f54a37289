#include "app/AgentDiscovery.h"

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
    for (qsizetype pos = len - 1; pos >= 1; --pos) {
        if (path[pos - 1] == separator) {
            k = pos;
            break;
        }
    }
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
    return env;
}

} // namespace spectr
