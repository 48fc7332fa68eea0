#include "annualize/AnnualizeTsb.h"
#include "annualize/MethodRules.h"
#include "tsb/TsbLineReader.h"
#include "tsb/TsbNumbers.h"
#include "utils/Diagnostics.h"
#include "utils/SourceFile.h"
#include <QDir>
#include <QFile>

namespace {

const QString wildcard = QStringLiteral("*");
// In the order they are tried; the canonical form is what gets stored.
const QStringList methodNames = { QStringLiteral("Sum"), QStringLiteral("SumNaN"),
    QStringLiteral("Average"), QStringLiteral("AverageNaN"), QStringLiteral("Max"),
    QStringLiteral("MaxNaN"), QStringLiteral("Min"), QStringLiteral("MinNaN"),
    QStringLiteral("End"), QStringLiteral("EndNaN"), QStringLiteral("Begin"),
    QStringLiteral("BeginNaN"), QStringLiteral("Salinity") };

// One accepted line of the control file.
struct MethodSpec
{
    QString _object;
    QString _slot;
    QString _method;
};

bool isControlSpace(QChar c)
{
    return c.unicode() < 128 && isTsbSpace(char(c.unicode()));
}

// Strips blank, tab, carriage return, line feed, vertical tab and form feed, nothing else.
QString stripped(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isControlSpace(text.at(begin)))
        ++begin;
    while (end > begin && isControlSpace(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

Status lineError(const char *message, const QString &line)
{
    return Status(QStringLiteral("Method Control File Error: ") + QLatin1String(message)
        + QStringLiteral(" in line \n\"") + line + QLatin1Char('"'));
}

// Object before the first ".", slot up to the last ":", method after it; the checks run in
// this order and the first that fails names the line.
Status parseSpecLine(const QString &line, MethodSpec &spec)
{
    const qsizetype colon = line.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return lineError("Colon not found", line);
    const QString methodText = stripped(line.mid(colon + 1));
    if (methodText.isEmpty())
        return lineError("Method is blank", line);
    spec._method.clear();
    static const QStringList lowerNames = [] {
        QStringList lower;
        for (const QString &name : methodNames)
            lower.append(name.toLower());
        return lower;
    }();
    const qsizetype named = lowerNames.indexOf(methodText.toLower());
    if (named >= 0)
        spec._method = methodNames.at(named);
    if (spec._method.isEmpty())
        return lineError("Unknown method specified", line);
    const qsizetype dot = line.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return lineError("Dot separator not found", line);
    spec._slot = stripped(line.mid(dot + 1, colon - dot - 1));
    if (spec._slot.isEmpty())
        return lineError("Slot name is blank", line);
    spec._object = stripped(line.left(dot));
    if (spec._object.isEmpty())
        return lineError("Object name is blank", line);
    return Status();
}

} // namespace

Status AnnualizeTsb::assignMethods(const TsbPackage &source, QStringList &methods) const
{
    QFile file(_controlFileName);
    const QString openError = UtilsNS::openSourceFile(file);
    if (!openError.isEmpty())
        return Status(openError);
    return assignMethods(file, source, methods);
}

Status MethodRules::read(QIODevice &file, const QString &fileName)
{
    // Each byte is one character, like the data file, so names with any byte match.
    _firstRule.clear();
    _methods.clear();
    _namedObjects.clear();
    for (auto &shapes : _firstOfShape)
        shapes[0] = shapes[1] = -1;
    TsbLineReader reader(&file, 1 << 16);
    std::string_view raw;
    while (reader.readLine(raw)) {
        const std::string_view trimmed = trimTsbLine(raw);
        if (trimmed.empty())
            continue;
        MethodSpec spec;
        const Status status = parseSpecLine(latin1Text(trimmed), spec);
        if (!status.isOk())
            return status;
        const int index = int(_methods.size());
        _firstRule.emplace(Named { spec._object, spec._slot }, index); // the first
        const bool anyObject = spec._object == wildcard;
        int &firstOfShape = _firstOfShape[anyObject][spec._slot == wildcard];
        if (firstOfShape < 0)
            firstOfShape = index;
        if (!anyObject)
            _namedObjects.insert(spec._object);
        _methods.append(quint8(methodNames.indexOf(spec._method)));
    }
    // A failed read is no end of the file: the rules after it would be missing.
    if (!reader.readError().isEmpty())
        return Status(QStringLiteral("Cannot read method control file: %1: %2")
                          .arg(QDir::toNativeSeparators(fileName), reader.readError()));
    return Status();
}

const QString &MethodRules::methodFor(const TsbSlot &slot) const
{
    static const QString none;
    int first = -1;
    for (const QString *object : { &slot._objectName, &slot._objectType, &wildcard }) {
        // No rule names the object: none of its pairs is looked up.
        const bool anyObject = *object == wildcard;
        if (!anyObject && _namedObjects.find(*object) == _namedObjects.cend())
            continue;
        for (const QString *slotName : { &slot._slotName, &wildcard }) {
            // Nor a pair whose shape no rule has, or none before the first rule found.
            const int firstOfShape = _firstOfShape[anyObject][*slotName == wildcard];
            if (firstOfShape < 0 || (first >= 0 && firstOfShape > first))
                continue;
            const auto rule = _firstRule.find({ *object, *slotName });
            if (rule != _firstRule.cend() && (first < 0 || rule->second < first))
                first = rule->second;
        }
    }
    return first < 0 ? none : methodNames.at(_methods.at(first));
}

const QString &MethodRules::salinity()
{
    return methodNames.last();
}

bool MethodRules::folds(const QString &method)
{
    return !method.isEmpty() && method != salinity();
}

Status AnnualizeTsb::assignMethods(
    QIODevice &file, const TsbPackage &source, QStringList &methods) const
{
    UtilsNS::diagLine("Starting assignment of methods to slots");
    MethodRules rules;
    const Status status = rules.read(file, _controlFileName);
    if (!status.isOk())
        return status;
    methods.clear();
    for (int s = 0; s < source.slotCount(); ++s) {
        const QString &assigned = rules.methodFor(source.slot(s));
        methods.append(assigned);
        reportMethod(source.slot(s), assigned);
    }
    UtilsNS::diagLine("Finished assigning methods to slots");
    return Status();
}

void AnnualizeTsb::reportMethod(const TsbSlot &slot, const QString &method)
{
    if (!UtilsNS::diagWanted())
        return;
    QString line;
    reportMethod(slot, method, line);
}

void AnnualizeTsb::reportMethod(const TsbSlot &slot, const QString &method, QString &line)
{
    const QString noMatch = QStringLiteral(" HAD NO METHOD MATCH IN METHOD CONTROL FILE");
    const QString assigned = QStringLiteral(" assigned method of ");
    if (UtilsNS::diagCaptureRecord()) {
        UtilsNS::diagLine(
            method.isEmpty() ? slot.label() + noMatch : slot.label() + assigned + method);
        return;
    }
    // The line diagLine would write, composed in the text of the slot before: a file of
    // millions of slots reports each of them.
    line.truncate(0);
    line += QLatin1String("Yearfold \"");
    line += slot._objectName;
    line += QLatin1Char('.');
    line += slot._slotName;
    if (method.isEmpty()) {
        line += noMatch;
    } else {
        line += assigned;
        line += method;
    }
    line += QLatin1String("\" ");
    UtilsNS::writeDiagLine(line);
}
