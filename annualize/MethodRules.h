#pragma once
#include "utils/Status.h"
#include <QHashFunctions>
#include <QString>
#include <QVector>
#include <unordered_map>
#include <unordered_set>
#include <utility>
class QIODevice;
class TsbSlot;

// The rules of a method control file, indexed by what they name. A rule names an object (a
// name, a type or "*") and a slot (a name or "*"), so a slot is identified by the rules of
// six such pairs at most: the first rule of each pair, kept once, finds a slot's first rule
// in the time of six look-ups, however many rules there are.
class MethodRules
{
public:
    // Reads the rules from an open file: the first bad line fails with the text that names
    // it, a failed read with "Cannot read method control file: ", fileName and the reason.
    Status read(QIODevice &file, const QString &fileName);
    // The method of the first rule that identifies slot, or an empty text.
    const QString &methodFor(const TsbSlot &slot) const;
    // Whether a series slot with this method is folded: it has one, and not Salinity, which
    // the conversion does not support.
    static bool folds(const QString &method);
    static const QString &salinity();

private:
    using Named = std::pair<QString, QString>; // an object and a slot
    struct NamedHash
    {
        size_t operator()(const Named &named) const { return qHash(named); }
    };
    // By object and slot named: a rule index. (The toolkit's hash table ends the process
    // when memory runs out while it grows; this one throws, like any other container.)
    std::unordered_map<Named, int, NamedHash> _firstRule;
    // What spares most slots most look-ups: the first rule of each shape, by whether its
    // object and its slot are "*" (-1: none), and the objects rules name other than "*".
    int _firstOfShape[2][2] = { { -1, -1 }, { -1, -1 } };
    struct TextHash
    {
        size_t operator()(const QString &text) const { return qHash(text); }
    };
    std::unordered_set<QString, TextHash> _namedObjects;
    QVector<quint8> _methods; // of each rule, an index into the method names
};
