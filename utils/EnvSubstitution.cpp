#include "utils/EnvSubstitution.h"
#include "utils/Platform.h"
#include <QObject>

namespace UtilsNS {

namespace {

    bool isOpeningBracket(QChar c)
    {
        return c == QLatin1Char('(') || c == QLatin1Char('{');
    }

    bool isClosingBracket(QChar c)
    {
        return c == QLatin1Char(')') || c == QLatin1Char('}');
    }

    bool isNameCharacter(QChar c)
    {
        const char16_t u = c.unicode();
        return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')
            || u == '_';
    }

    // A reference: "$", an optional opening bracket, a name of letters, digits and
    // underscores, an optional closing bracket, the longest such text starting at a "$". A
    // one-sided bracket belongs to the reference but not to the name: $(NAME and $NAME) both
    // look up NAME, and the whole reference is what gets replaced. (Scanned by hand: the
    // toolkit's regular expressions keep a per-thread stack whose set-up ends the process
    // when memory runs out.)
    struct Reference
    {
        qsizetype start = -1;
        qsizetype length = 0;
        QStringView name;
    };

    Reference nextReference(QStringView path, qsizetype from)
    {
        for (qsizetype i = from; i < path.size(); ++i) {
            if (path.at(i) != QLatin1Char('$'))
                continue;
            qsizetype name = i + 1;
            if (name + 1 < path.size() && isOpeningBracket(path.at(name))
                && isNameCharacter(path.at(name + 1)))
                ++name;
            qsizetype end = name;
            while (end < path.size() && isNameCharacter(path.at(end)))
                ++end;
            if (end == name)
                continue;
            const qsizetype nameLength = end - name;
            if (end < path.size() && isClosingBracket(path.at(end)))
                ++end;
            return { i, end - i, path.mid(name, nameLength) };
        }
        return {};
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
    for (Reference reference = nextReference(path, 0); reference.start >= 0;
         reference = nextReference(path, reference.start + reference.length)) {
        const qsizetype start = reference.start;
        const qsizetype length = reference.length;
        const QString name = reference.name.toString();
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
    // Values longer than 1023 characters are not read, as the first program's buffer did.
    // Names and values are converted as file names are: they are mostly parts of paths.
    const NativeString value = readEnvironmentVariable(filePath(name).native(), 1023);
    const QString text = fromFilePath(value);
    // A value that is no text in the system's encoding would name another file: unusable.
    return filePath(text).native() == value ? text : QString();
}

} // namespace UtilsNS
