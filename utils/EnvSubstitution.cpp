#include "utils/EnvSubstitution.h"
#include "utils/Platform.h"
#include <QObject>
#include <QRegularExpression>

namespace UtilsNS {

namespace {

    const QRegularExpression referencePattern(QStringLiteral("\\$[({]?[A-Za-z0-9_]+[})]?"));

    bool isOpeningBracket(QChar c)
    {
        return c == QLatin1Char('(') || c == QLatin1Char('{');
    }

    bool isClosingBracket(QChar c)
    {
        return c == QLatin1Char(')') || c == QLatin1Char('}');
    }

    // The name inside a match. A one-sided bracket is not part of the name: $(NAME and $NAME)
    // both look up NAME, and the whole match is still what gets replaced.
    QString referenceName(const QString &match)
    {
        qsizetype begin = 1;
        qsizetype end = match.size();
        if (begin < end && isOpeningBracket(match.at(begin)))
            ++begin;
        if (end > begin && isClosingBracket(match.at(end - 1)))
            --end;
        return match.mid(begin, end - begin);
    }

} // namespace

Status substituteEnvVars(const QString &path, QString &result)
{
    result = path;
    if (result.isEmpty())
        return Status();
    // The path is searched once, left to right, and the result is built beside it: an
    // inserted value is never searched again, and each match is where the search after the
    // previous one would find it in the path being rewritten in place.
    QString built;
    qsizetype copied = 0; // of path, into built
    QString undefined;
    QRegularExpressionMatchIterator matches = referencePattern.globalMatch(path);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const qsizetype start = match.capturedStart();
        const qsizetype length = match.capturedLength();
        const QString name = referenceName(match.captured());
        const QString value = getEnvValue(name);
        if (!value.isEmpty()) {
            built.append(QStringView(path).mid(copied, start - copied));
            built.append(value);
            copied = start + length;
        } else if (undefined.isEmpty()) {
            undefined = QObject::tr("Undefined environment variable(s): ") + name;
        } else {
            undefined += QStringLiteral(", ") + name;
        }
    }
    if (copied > 0) {
        built.append(QStringView(path).mid(copied));
        result = built;
    }
    if (!undefined.isEmpty())
        return Status(undefined);
    return Status();
}

QString getEnvValue(const QString &name)
{
    char buffer[1024];
    buffer[0] = '\0';
    readEnvironmentVariable(name.toLocal8Bit().constData(), buffer, sizeof buffer);
    // Decoded as the arguments are, so a value and a typed path with the same accents agree.
    return QString::fromLocal8Bit(buffer);
}

} // namespace UtilsNS
