// What kestrane-ini prints on standard output, in the format asked for.
//
//     Output out(stdoutFile, Format::Plain, /*Nul*/ false, Output::Shape::List);
//     out.name({.section = u"main"_s});
//     out.finish();
//
// plain: one record per line (or per NUL with -z); sh: NAME='value' assignments, names
// as quoted words; json: one object for a single value, else an array of objects.
#pragma once

#include "cli/commandline.h"

#include <QByteArray>
#include <QJsonArray>
#include <QString>

class QIODevice;

namespace kestrane::cli {

// One section, key or entry, with where it stands when that is known (0: not known).
struct Item {
    QString section = {};
    QString key = {}; // empty for a section
    QString value = {}; // for entries
    qint64 line = 0;
    qint64 column = 0;
    qint64 occurrence = 0; // which copy of its name (a key's within its section)
    qint64 sectionOccurrence = 0; // for a key: which copy of its section's name
    bool isKey = false; // a key's record (its name may be empty); else a section's
};

class Output {
public:
    // Single: one object in JSON; List: an array; Edits: no records, only diffs.
    enum class Shape { Single, List, Edits };
    Output(QIODevice &Out, Format OutFormat, bool Nul, Shape OutShape);
    ~Output();
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    // A key's value (get KEY).
    void value(const Item &Entry);
    // An entry of a section (get SECTION).
    void entry(const Item &Entry);
    // A section's name or a key's (list).
    void name(const Item &Name);
    // A copy of a repeated section or key (dups).
    void duplicate(const Item &Copy);
    // A key that differs between two files: Kind added or removed (Changed.value the
    // value it has), or changed (from Old to Changed.value).
    void difference(const QString &Kind, const Item &Changed, const QString *Old);
    // Text as it is, in every format (diff output).
    void raw(const QByteArray &Bytes);
    // Ends the output (the JSON document); flushes.
    void finish();

private:
    void record(const QByteArray &Bytes);
    void object(const Item &Item, const QString &Kind, bool WithValue, const QString *Old);
    // A key's value: Plain as given, a shell assignment, or Entry as a JSON object.
    void keyValue(const Item &Key, const QString &Plain);
    // A record of fields: tab-separated, shell words, or Item as a JSON object.
    void fieldsRecord(QStringList Fields, const Item &Item, const QString &Kind, bool WithValue, const QString *Old);
    void flush();

    QIODevice &FOut;
    Format FFormat;
    bool FNul;
    Shape FShape;
    QByteArray FBuffer;
    QJsonArray FObjects;
    bool FFinished = false;
};

// A shell word: Text in single quotes, each ' written as '\''.
[[nodiscard]] QString shellQuoted(const QString &Text);
// Name made a shell identifier: other characters become _, a leading digit gets _.
[[nodiscard]] QString shellName(const QString &Name);

} // namespace kestrane::cli
