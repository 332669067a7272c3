// Fuzzes sequences of edits on one document: any bytes as a file, then up to eight
// writes, erases and line edits (a key deleted, commented, uncommented) on names taken
// from the file or made up. What must hold (a failed check aborts):
//
//   - an edited document reads as the bytes it writes out: its section names, and the
//     keys, entries and values of every section an edit named;
//   - editing in memory reads the same, with the same status at each step, as writing
//     the file out and reading it again after every edit. Only the layout may differ:
//     an edited line of the file keeps its spacing where a line added in memory is
//     replaced whole, and lines added in memory all follow a bare line that a later
//     write filled, where one by one each lands after the entries of its time. An
//     erase parts the two for good: the lines a section keeps past its last entry
//     join the section before it in the file read again, where in memory they stay
//     the erased one's, and a section added in memory goes whole, commented lines
//     and all. Only the erase of the lines before the first header, which no section
//     precedes, keeps them comparable;
//   - a write that succeeds reads back at once.
#include "fuzzsupport.h"
#include "ini/format/decode.h"
#include "ini/format/profiledocument.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace Qt::StringLiterals;

using namespace kestrane::ini;

namespace {

QString takeText(FuzzedDataProvider &In, size_t Max)
{
    const std::string s = In.ConsumeRandomLengthString(Max);
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

enum class Kind { Write, Erase, Delete, Comment, Uncomment };

struct Edit {
    Kind kind = Kind::Write;
    QString section, key, value;
};

// One edit on Doc; what it says of itself (a write's status, a line edit's result).
int apply(ProfileDocument &Doc, const Edit &E)
{
    switch (E.kind) {
    case Kind::Write:
        return int(Doc.writeString(E.section, E.key, E.value));
    case Kind::Erase:
        Doc.eraseSection(E.section);
        return 0;
    case Kind::Delete:
        return 100 + int(Doc.editKeyLine(KeyLineEdit::Delete, E.section, E.key));
    case Kind::Comment:
        return 100 + int(Doc.editKeyLine(KeyLineEdit::Comment, E.section, E.key));
    case Kind::Uncomment:
        return 100 + int(Doc.editKeyLine(KeyLineEdit::Uncomment, E.section, E.key));
    }
    return -1;
}

// What the reads that concern Sections yield on Doc, as one text; with InAnyOrder, the
// keys and entries of a section are compared as sets.
QString reads(ProfileDocument &Doc, const std::vector<Edit> &Edits, bool InAnyOrder = false)
{
    auto list = [InAnyOrder](QStringList Items) {
        if (InAnyOrder)
            Items.sort();
        return Items.join(u'|');
    };
    QString out = Doc.sectionNames().join(u'|');
    for (const Edit &e : Edits) {
        out += u'\n' + list(Doc.keyNames(e.section)) + u'\n' + list(Doc.sectionValues(e.section)) + u'\n'
            + Doc.value(e.section, e.key).value_or(u"<none>"_s);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    FuzzedDataProvider in(Data, Size);
    const int count = in.ConsumeIntegralInRange(1, 8);
    struct Choice {
        Kind kind;
        int sectionPick, keyPick;
        QString section, key, value;
    };
    std::vector<Choice> choices;
    for (int i = 0; i < count; ++i) {
        Choice c;
        // Mostly writes, as a save holds mostly writes.
        const int pick = in.ConsumeIntegralInRange(0, 8);
        c.kind = pick < 5 ? Kind::Write : Kind(pick - 4);
        c.sectionPick = in.ConsumeIntegralInRange(0, 3); // 0: a made-up name; else the file's Nth
        c.keyPick = in.ConsumeIntegralInRange(0, 3);
        c.section = takeText(in, 12);
        c.key = takeText(in, 12);
        c.value = takeText(in, 24);
        choices.push_back(std::move(c));
    }
    const std::string file = in.ConsumeRemainingBytesAsString();

    const DecodedBytes content = decodeBytes(file.data(), qsizetype(file.size()));
    const BodyCodec codec = bodyCodec(content.encoding);
    const QByteArray body(content.body, content.bodySize);

    // Names from the file where the input asks for them, so that edits meet real
    // sections and keys, their copies and their case variants.
    ProfileDocument names(body.constData(), body.size(), codec);
    const QStringList sections = names.sectionNames();
    std::vector<Edit> edits;
    for (const Choice &c : choices) {
        Edit e{c.kind, c.section, c.key, c.value};
        if (c.sectionPick > 0 && !sections.isEmpty())
            e.section = sections[(c.sectionPick - 1) % sections.size()];
        const QStringList keys = names.keyNames(e.section);
        if (c.keyPick > 0 && !keys.isEmpty())
            e.key = keys[(c.keyPick - 1) % keys.size()];
        edits.push_back(std::move(e));
    }

    ProfileDocument doc(body.constData(), body.size(), codec);
    QByteArray stepwise = body;
    bool comparable = true;
    for (const Edit &e : edits) {
        const bool write = e.kind == Kind::Write;
        const std::optional<QString> old = write ? doc.value(e.section, e.key) : std::nullopt;
        const int status = apply(doc, e);
        if (write && status == int(EditStatus::Ok) && old != e.value)
            check(doc.value(e.section, e.key).has_value(), "a write reads back at once");

        // The same edit on the bytes written out so far, read again. A file without a
        // mark is read in the codec it holds, which an edit may turn: from then on the
        // two are not the same file and only the first property is checked.
        if (e.kind == Kind::Erase && !e.section.isEmpty())
            comparable = false;
        if (comparable) {
            ProfileDocument fresh(stepwise.constData(), stepwise.size(), codec);
            comparable = fresh.codec() == doc.codec();
            if (comparable) {
                check(apply(fresh, e) == status, "an edit has the same status on the file read again");
                stepwise = render(fresh);
            }
        }
    }

    const QByteArray out = render(doc);
    ProfileDocument again(out.constData(), out.size(), doc.codec());
    const QString expected = reads(doc, edits);
    check(reads(again, edits) == expected, "an edited document reads as the bytes it writes");
    if (comparable) {
        ProfileDocument other(stepwise.constData(), stepwise.size(), doc.codec());
        check(reads(other, edits, true) == reads(doc, edits, true),
              "edits in memory read as edits made one by one on the file read again");
    }
    return 0;
}
