// Fuzzes the profile engine: any bytes as a file, then one edit, with the properties
// that must hold on every input checked by hand (a failed check aborts).
//
//   - nothing crashes, and reads of any file never fail;
//   - a file's body goes back to the same bytes when nothing was changed;
//   - a write that succeeds reads back as written, also after writing the file out
//     and reading it again;
//   - lines a write does not concern come out byte for byte;
//   - a file without a mark reads in the codec it holds: UTF-8 when all of it is,
//     else Windows-1252, decided only on first need;
//   - each fast UTF-8 check gives the bytewise check's answer;
//   - a body scanned in pieces, as a large file is streamed, reads and saves as the
//     body in memory does, and so does one scanned for a single section.
#include "fuzzsupport.h"
#include "ini/format/decode.h"
#include "ini/format/profiledocument.h"
#include "ini/format/profileencoding.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace Qt::StringLiterals;

using namespace kestrane::ini;

namespace {

// Lines with their terminators: CR LF, LF or CR.
std::vector<QByteArray> lines(const QByteArray &Text)
{
    std::vector<QByteArray> out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < Text.size(); ++i) {
        if (Text[i] == '\n' || Text[i] == '\r') {
            if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n')
                ++i;
            out.push_back(Text.mid(start, i + 1 - start));
            start = i + 1;
        }
    }
    if (start < Text.size())
        out.push_back(Text.mid(start));
    return out;
}

// How many lines of Before and of After lie between their common first and last lines.
std::pair<size_t, size_t> changedLines(const QByteArray &Before, const QByteArray &After)
{
    const auto a = lines(Before), b = lines(After);
    size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head])
        ++head;
    size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    return {a.size() - head - tail, b.size() - head - tail};
}

// What a read yields for a value written as Raw: without outer blanks and quotes.
QString readBack(const QString &Raw)
{
    auto blank = [](QChar C) { return C == u' ' || C == u'\t' || C == u'\v' || C == u'\f' || C == u'\x1A'; };
    qsizetype from = 0, to = Raw.size();
    while (from < to && blank(Raw[from]))
        ++from;
    while (to > from && blank(Raw[to - 1]))
        --to;
    if (to - from >= 2 && (Raw[from] == u'"' || Raw[from] == u'\'') && Raw[to - 1] == Raw[from]) {
        ++from;
        --to;
    }
    return Raw.mid(from, to - from);
}

QString takeText(FuzzedDataProvider &In)
{
    const std::string s = In.ConsumeRandomLengthString(40);
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

} // namespace

// A streamed body: the document's room reads 0xEE until a section is loaded.
class MemorySource final : public BodySource {
public:
    explicit MemorySource(const QByteArray &Body)
        : FBody(Body)
        , FRoom(Body.size(), '\xEE')
    {
    }
    bool load(qsizetype From, qsizetype To) override
    {
        std::memcpy(FRoom.data() + From, FBody.constData() + From, size_t(To - From));
        return true;
    }
    std::optional<char> copyTo(qsizetype From, qsizetype To, BodyTarget &Target) override
    {
        if (!Target.write(FBody.constData() + From, To - From))
            return std::nullopt;
        return FBody[To - 1];
    }
    bool unchanged() override { return true; }
    std::optional<bool> isUtf8() override
    {
        Utf8Validator check;
        for (qsizetype at = 0; at < FBody.size(); at += piece)
            check.feed(FBody.constData() + at, qMin(piece, FBody.size() - at));
        return check.finish();
    }

    const QByteArray &FBody;
    QByteArray FRoom;
    qsizetype piece = 1;
};

// What the calls of one fuzz input yield on Doc, as one text.
QString transcript(ProfileDocument &Doc, int Op, const QString &Section, const QString &Key, const QString &Value)
{
    QString out = QString::number(int(Doc.codec())) + Doc.sectionNames().join(u'|') + u'\n'
        + Doc.keyNames(Section).join(u'|') + u'\n' + Doc.sectionValues(Section).join(u'|') + u'\n'
        + Doc.value(Section, Key).value_or(u"<none>"_s) + u'\n';
    if (Op == 3)
        Doc.eraseSection(Section);
    else
        out += QString::number(int(Doc.writeString(Section, Key, Value)));
    return out + QString::fromLatin1(render(Doc).toHex());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    FuzzedDataProvider in(Data, Size);
    const int op = in.ConsumeIntegralInRange(0, 3);
    const QString section = takeText(in), key = takeText(in), value = takeText(in);
    const std::string file = in.ConsumeRemainingBytesAsString();
    const bool utf8 = isValidUtf8Portable(file.data(), qsizetype(file.size()));
    for (const Utf8Check fast : {Utf8Check::Ssse3, Utf8Check::Avx2}) {
        if (int(fast) <= int(bestUtf8Check()))
            check(isValidUtf8With(fast, file.data(), qsizetype(file.size())) == utf8,
                  "each fast UTF-8 check agrees with the bytewise one");
    }

    // Decode the file as every read does: the mark, the body, and
    // for a file without a mark the codec the engine decides on first need.
    const DecodedBytes content = decodeBytes(file.data(), qsizetype(file.size()));
    const FileEncoding encoding = content.encoding;
    const QByteArray body(content.body, content.bodySize);
    if (isUtf16(encoding)) {
        const qsizetype mark = markSize(encoding);
        check(bodyToUtf16(body.constData(), body.size(), encoding == FileEncoding::Utf16BE) + content.oddByte
                  == QByteArray(file.data() + mark, qsizetype(file.size()) - mark),
              "UTF-16 goes back to the same bytes");
    }

    if (!isUtf16(encoding)) {
        ProfileDocument whole(body.constData(), body.size(), bodyCodec(encoding));
        MemorySource source(body);
        BodyScan scan(bodyCodec(encoding), Size % 2 == 0);
        const qsizetype piece = 1 + qsizetype((Size * 31 + size_t(op)) % 23);
        source.piece = piece;
        for (qsizetype at = 0; at < body.size(); at += piece)
            scan.feed(body.constData() + at, qMin(piece, body.size() - at));
        check(scan.finish(), "a scan indexes any small body");
        ProfileDocument streamed(source.FRoom.constData(), body.size(), bodyCodec(encoding), std::move(scan), source);
        check(transcript(whole, op, section, key, value) == transcript(streamed, op, section, key, value),
              "a body scanned in pieces reads and saves as the body in memory");

        // A scan for one section, which may stop early, reads that section alike.
        ProfileDocument reader(body.constData(), body.size(), bodyCodec(encoding));
        MemorySource partSource(body);
        partSource.piece = piece;
        BodyScan part(bodyCodec(encoding), Size % 2 == 1);
        if (part.target(section)) {
            for (qsizetype at = 0; at < body.size() && part.feed(body.constData() + at, qMin(piece, body.size() - at));
                 at += piece) {}
            check(part.finish(), "a scan for one section indexes any small body");
            ProfileDocument one(partSource.FRoom.constData(), body.size(), bodyCodec(encoding), std::move(part),
                                partSource);
            auto reads = [&](ProfileDocument &Doc) {
                return Doc.keyNames(section).join(u'|') + u'\n' + Doc.sectionValues(section).join(u'|') + u'\n'
                    + Doc.value(section, key).value_or(u"<none>"_s);
            };
            check(reads(reader) == reads(one), "a scan for one section reads it as the whole body does");
        }
    }

    ProfileDocument doc(body.constData(), body.size(), bodyCodec(encoding));
    const QStringList names = doc.sectionNames();
    const QStringList entries = doc.sectionValues(section);
    check(doc.keyNames(section).size() == entries.size(), "one key per entry");
    (void)doc.value(section, key);
    check(render(doc) == body, "an unchanged body is written back as it was");
    if (encoding == FileEncoding::Unmarked) {
        const BodyCodec expected =
            isValidUtf8(body.constData(), body.size()) ? BodyCodec::Utf8 : BodyCodec::Windows1252;
        check(doc.codec() == expected, "a file without a mark is UTF-8 exactly when all of it is");
    }

    if (op == 3) {
        doc.eraseSection(section);
        const QByteArray out = render(doc);
        qsizetype head = 0, tail = 0;
        while (head < out.size() && out[head] == body[head])
            ++head;
        while (tail < out.size() - head && out[out.size() - 1 - tail] == body[body.size() - 1 - tail])
            ++tail;
        check(out.size() <= body.size() && head + tail == out.size(),
              "an erase removes one run of bytes and keeps the rest");
        ProfileDocument again(out.constData(), out.size(), bodyCodec(encoding));
        const qsizetype left = again.sectionNames().size();
        check(left == names.size() || left == names.size() - 1, "an erase removes at most one section");
        return 0;
    }

    const QString writtenKey = op == 2 && !entries.isEmpty() ? entries.first().section(u'=', 0, 0) : key;
    const auto old = doc.value(section, writtenKey);
    if (doc.writeString(section, writtenKey, value) != EditStatus::Ok) {
        check(render(doc) == body, "a refused write changes nothing");
        return 0;
    }
    // Writing what a read already yields leaves the entry as it stood.
    const QString expected = old == value ? value : readBack(value);
    check(doc.value(section, writtenKey) == expected, "a write reads back");
    const QByteArray out = render(doc);
    const auto [before, after] = changedLines(body, out);
    check(before <= 1 && after <= 3, "a write changes one line or adds a few");

    // Read again as the file layer reads it. A file without a mark that was not UTF-8
    // turns UTF-8 when an edit removes its last byte that was not: then every other
    // character that is not ASCII reads anew, by the rule for such files, and the
    // write is checked in the codec it was made in.
    const bool turnedUtf8 = encoding == FileEncoding::Unmarked && doc.codec() == BodyCodec::Windows1252
        && isValidUtf8(out.constData(), out.size());
    ProfileDocument again(out.constData(), out.size(), turnedUtf8 ? BodyCodec::Windows1252 : bodyCodec(encoding));
    check(again.value(section, writtenKey) == expected, "a write reads back from the file");
    return 0;
}
