/*
 * Builds a unified diff of two byte buffers, line by line. Each buffer's encoding is detected, and
 * the buffer is split into lines in code units of that encoding. Lines are compared byte for byte,
 * line ends included. unifiedDiff sets aside the common head and tail and runs a Myers edit script
 * on the middle. When the middle needs more than kMaxEdits edits, it falls back to removing every
 * middle line and then adding every new one. Changes are grouped into hunks with kContext lines
 * around them, and each line is printed through shown(), which decodes it, escapes it and spells
 * out its line end.
 */
#include "cli/bytediff.h"

#include "ini/file/filename.h"
#include "ini/format/profileencoding.h"

#include <QList>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace Qt::StringLiterals;
using kestrane::ini::FileEncoding;

namespace kestrane::cli {

namespace {

// Unchanged lines kept before and after each change; two changes separated by at most 2 * kContext
// unchanged lines share one hunk.
constexpr qsizetype kContext = 3;
// Past this many differing lines the middle is shown as removed, then added: the
// search's memory grows with the square of it.
constexpr qsizetype kMaxEdits = 4096;

// One line of a file: where its bytes are, and how many of them are its line end.
struct Line {
    // Byte offset of the line's first byte in the buffer.
    qsizetype from = 0;
    // Byte count of the whole line, its line end included.
    qsizetype size = 0;
    // Bytes of the line end: one or two code units times the unit size, or 0 only for a last line
    // without an end.
    qsizetype end = 0;
};

// Holds a reference to the bytes, so the buffer must outlive the Text; lines index into that same
// buffer.
struct Text {
    const QByteArray &bytes;
    FileEncoding encoding;
    QList<Line> lines;

    // Sizes are compared first, so memcmp never reads past the shorter line; line ends count, so
    // "a\r\n" and "a\n" differ.
    [[nodiscard]] bool same(qsizetype I, const Text &Other, qsizetype J) const
    {
        const Line &a = lines[I], &b = Other.lines[J];
        return a.size == b.size
            && std::memcmp(bytes.constData() + a.from, Other.bytes.constData() + b.from, size_t(a.size)) == 0;
    }
};

// The lines of Bytes: ends at CR LF, LF or CR, in code units of the encoding.
QList<Line> splitLines(const QByteArray &Bytes, FileEncoding Encoding)
{
    QList<Line> lines;
    // UTF-16 is scanned in two-byte units; any other encoding is scanned per byte, which finds CR
    // and LF in UTF-8 because its multibyte sequences use only bytes from 0x80 up.
    const qsizetype unit = isUtf16(Encoding) ? 2 : 1;
    const bool big = Encoding == FileEncoding::Utf16BE;
    const auto *d = reinterpret_cast<const unsigned char *>(Bytes.constData());
    // Rounds down, so an odd trailing byte in UTF-16 is never scanned as a unit; it is kept in the
    // last line instead.
    const qsizetype units = Bytes.size() / unit;
    auto at = [&](qsizetype K) -> unsigned {
        if (unit == 1)
            return d[K];
        // Little-endian puts the low byte first: the bytes 0A 00 read as 0x000A.
        return big ? (unsigned(d[2 * K]) << 8 | d[2 * K + 1]) : (unsigned(d[2 * K + 1]) << 8 | d[2 * K]);
    };
    qsizetype start = 0;
    for (qsizetype k = 0; k < units; ++k) {
        const unsigned c = at(k);
        if (c != '\n' && c != '\r')
            continue;
        qsizetype endUnits = 1;
        // A CR followed by an LF is one two-unit end; a lone CR ends its line alone.
        if (c == '\r' && k + 1 < units && at(k + 1) == '\n')
            endUnits = 2;
        k += endUnits - 1;
        // Example, UTF-8 "a\r\nb": CR at k=1 with LF next gives endUnits 2 and k=2, so the line is
        // {0, 3, 2} and start becomes 3; the trailing "b" later becomes {3, 1, 0}.
        lines.append(Line{start * unit, (k + 1 - start) * unit, endUnits * unit});
        start = k + 1;
    }
    // Compared in bytes, so a UTF-16 buffer ending in an odd byte after a line end still gets a
    // last line: 0A 00 FF gives {0, 2, 2}, then {2, 1, 0}.
    if (start * unit < Bytes.size())
        lines.append(Line{start * unit, Bytes.size() - start * unit, 0}); // with an odd last byte
    return lines;
}

void appendEscaped(QString &Out, QStringView Text)
{
    for (const QChar c : Text) {
        const char16_t u = c.unicode();
        if (u == u'\\')
            Out += u"\\\\"_s;
        else if (u == 0xFEFF)
            Out += u"\\uFEFF"_s;
        else if ((u < 0x20 && u != u'\t') || u == 0x7F)
            Out += u"\\x"_s + QString::number(u, 16).rightJustified(2, u'0');
        else
            Out += c;
    }
}

// A line as shown: decoded, escaped, its line end written out.
QByteArray shown(const Text &T, const Line &L)
{
    const char *data = T.bytes.constData() + L.from;
    // The line end is excluded here and written out in escaped form at the end.
    const qsizetype contentSize = L.size - L.end;
    QString text;
    qsizetype odd = 0;
    switch (T.encoding) {
    case FileEncoding::Utf16LE:
    case FileEncoding::Utf16BE: {
        // Only a last line can hold an odd byte; it is shown as \xHH after the decoded text.
        odd = contentSize % 2;
        const qsizetype units = contentSize / 2;
        text.resize(units);
        for (qsizetype k = 0; k < units; ++k) {
            const auto a = uchar(data[2 * k]), b = uchar(data[2 * k + 1]);
            text[k] = QChar(T.encoding == FileEncoding::Utf16BE ? char16_t(a << 8 | b) : char16_t(b << 8 | a));
        }
        break;
    }
    case FileEncoding::Windows1252:
        text = ini::decodeText(ini::BodyCodec::Windows1252, data, contentSize);
        break;
    default:
        // The decoder drops a mark, which must show.
        if (L.from == 0 && T.encoding == FileEncoding::Utf8Bom && contentSize >= 3)
            text = QChar(0xFEFF) + QString::fromUtf8(data + 3, contentSize - 3);
        else
            text = QString::fromUtf8(data, contentSize);
        break;
    }
    QString out;
    appendEscaped(out, text);
    if (odd)
        out += u"\\x"_s + QString::number(uchar(data[contentSize - 1]), 16).rightJustified(2, u'0');
    // Converts the end's bytes to code units, so 2 means CR LF in every encoding.
    const qsizetype endUnits = isUtf16(T.encoding) ? L.end / 2 : L.end;
    if (endUnits == 2)
        out += u"\\r\\n"_s;
    else if (endUnits == 1) {
        // In UTF-16 the character byte is the last one in big-endian and the second last in
        // little-endian: a little-endian CR is 0D 00, read at L.size - 2.
        const char last = isUtf16(T.encoding) ? data[T.encoding == FileEncoding::Utf16BE ? L.size - 1 : L.size - 2]
                                              : data[L.size - 1];
        out += last == '\r' ? u"\\r"_s : u"\\n"_s;
    }
    return out.toUtf8();
}

enum class Op : char { Same, Removed, Added };

// The shortest edit script of A[from, to) into B[from, to) (Myers): its operations in order.
std::vector<Op> editScript(const Text &A, qsizetype AFrom, qsizetype ATo, const Text &B, qsizetype BFrom, qsizetype BTo)
{
    // Sum of both middle lengths, the most edits any script can need.
    const qsizetype n = ATo - AFrom, m = BTo - BFrom, max = n + m;
    std::vector<Op> ops;
    if (max == 0)
        return ops;
    // Shifts diagonal k, read as k-1 to k+1 with |k| <= max, onto indices 0 to 2 * max + 2 of v.
    const qsizetype offset = max + 1;
    std::vector<qsizetype> v(size_t(2 * max + 3), 0);
    std::vector<std::vector<qsizetype>> trace; // v[-d..d] after each round d
    qsizetype found = -1;
    // Stops after kMaxEdits rounds, since the trace keeps 2d + 1 entries for each round d.
    for (qsizetype d = 0; d <= std::min(max, kMaxEdits) && found < 0; ++d) {
        for (qsizetype k = -d; k <= d; k += 2) {
            // Step down (take a B line) from diagonal k+1 at the lower edge or when k+1 reached
            // further; otherwise step right (drop an A line) from diagonal k-1.
            qsizetype x = (k == -d || (k != d && v[size_t(offset + k - 1)] < v[size_t(offset + k + 1)]))
                ? v[size_t(offset + k + 1)]
                : v[size_t(offset + k - 1)] + 1;
            qsizetype y = x - k;
            // Follow the run of equal lines along the diagonal.
            while (x < n && y < m && A.same(AFrom + x, B, BFrom + y)) {
                ++x;
                ++y;
            }
            v[size_t(offset + k)] = x;
            if (x >= n && y >= m) {
                found = d;
                break;
            }
        }
        // Stored for every round, the finding one included, because walking back through round d
        // reads round d-1.
        trace.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
    }
    // No script within kMaxEdits: all of A's middle is removed, then all of B's is added.
    if (found < 0) {
        ops.assign(size_t(n), Op::Removed);
        ops.insert(ops.end(), size_t(m), Op::Added);
        return ops;
    }
    // Walk back from (n, m).
    qsizetype x = n, y = m;
    for (qsizetype d = found; d > 0; --d) {
        const std::vector<qsizetype> &prev = trace[size_t(d - 1)]; // holds k in [-(d-1), d-1]
        auto at = [&](qsizetype K) { return prev[size_t(K + d - 1)]; };
        const qsizetype k = x - y;
        // Repeats the choice round d made on diagonal k, using the round d-1 values that choice
        // read.
        const bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
        const qsizetype prevK = down ? k + 1 : k - 1;
        const qsizetype prevX = at(prevK), prevY = prevX - prevK;
        // Equal lines run back to the point just after that step: (prevX, prevY + 1) after a down
        // step, (prevX + 1, prevY) after a right step.
        while (x > prevX + (down ? 0 : 1) && y > prevY + (down ? 1 : 0)) {
            ops.push_back(Op::Same);
            --x;
            --y;
        }
        ops.push_back(down ? Op::Added : Op::Removed);
        x = prevX;
        y = prevY;
    }
    // What remains is the equal run that round 0 followed from (0, 0).
    while (x > 0 && y > 0) {
        ops.push_back(Op::Same);
        --x;
        --y;
    }
    // The walk collected operations from the end, so they are put back in order.
    std::reverse(ops.begin(), ops.end());
    return ops;
}

// One file line of the diff: Sign, a space, the name's bytes, a tab, the note in parentheses and a
// line feed.
QByteArray header(const char *Sign, const QString &FileName, const QString &Note)
{
    return Sign + QByteArray(" ") + ini::fileNameBytes(FileName) + "\t(" + Note.toUtf8() + ")\n"; // the name as given
}

QString encodingNote(const Text &T, bool Exists)
{
    // Only the old side can be absent; the new side is always passed true.
    if (!Exists)
        return u"no file"_s;
    QString note = ini::encodingName(T.encoding);
    if (T.encoding == FileEncoding::Utf8Bom || isUtf16(T.encoding))
        note += u" with byte-order mark"_s;
    return note;
}

} // namespace

QByteArray unifiedDiff(const QString &FileName, const QByteArray &Old, bool Existed, const QByteArray &New)
{
    // Without an earlier file, equal bytes still produce the two header lines, so a created file
    // is reported.
    if (Existed && Old == New)
        return {};
    Text a{Old, ini::detectEncoding(Old.constData(), Old.size()), {}};
    Text b{New, ini::detectEncoding(New.constData(), New.size()), {}};
    a.lines = splitLines(Old, a.encoding);
    b.lines = splitLines(New, b.encoding);
    // Edits are local: the lines both begin and end with are set aside first.
    qsizetype head = 0;
    while (head < a.lines.size() && head < b.lines.size() && a.same(head, b, head))
        ++head;
    qsizetype tail = 0;
    // Each bound counts the lines left after the head, so the head and the tail never claim the
    // same line: A [x, y] and B [x, y, y] give head 2 and tail 0.
    while (tail < a.lines.size() - head && tail < b.lines.size() - head
           && a.same(a.lines.size() - 1 - tail, b, b.lines.size() - 1 - tail))
        ++tail;
    std::vector<Op> ops(size_t(head), Op::Same);
    // Only the differing middle goes through the quadratic search.
    const std::vector<Op> middle = editScript(a, head, a.lines.size() - tail, b, head, b.lines.size() - tail);
    ops.insert(ops.end(), middle.begin(), middle.end());
    ops.insert(ops.end(), size_t(tail), Op::Same);

    QByteArray out = header("---", FileName, encodingNote(a, Existed)) + header("+++", FileName, encodingNote(b, true));
    // Hunks: runs of changes with kContext lines around them, joined when their contexts meet.
    const auto count = qsizetype(ops.size());
    qsizetype i = 0;
    // Line numbers in A and B at op i.
    qsizetype ai = 0, bi = 0;
    while (i < count) {
        if (ops[size_t(i)] == Op::Same) {
            ++i;
            ++ai;
            ++bi;
            continue;
        }
        // A change at i: the hunk starts kContext lines before it.
        const qsizetype back = std::min(kContext, std::min(ai, bi));
        qsizetype start = i - back, aStart = ai - back, bStart = bi - back;
        qsizetype end = i; // one past the hunk's last op
        qsizetype sameRun = 0;
        // Extends over later changes until more than 2 * kContext equal operations follow in a
        // row: with kContext 3, a gap of 6 joins two changes, a gap of 7 splits them.
        for (qsizetype j = i; j < count; ++j) {
            if (ops[size_t(j)] == Op::Same) {
                if (++sameRun > 2 * kContext)
                    break;
            } else {
                sameRun = 0;
                end = j + 1;
            }
        }
        // Trailing context, cut off at the last operation.
        end = std::min(count, end + kContext);
        qsizetype aCount = 0, bCount = 0;
        // Equal and removed operations cover A's lines; equal and added ones cover B's.
        for (qsizetype j = start; j < end; ++j) {
            aCount += ops[size_t(j)] != Op::Added;
            bCount += ops[size_t(j)] != Op::Removed;
        }
        auto range = [](qsizetype Start, qsizetype Count) {
            // Starts are 1-based, except that an empty range names the line before it; ",1" is
            // left out. aStart 4 gives "-4,0" for count 0 and "-5" for count 1.
            return QByteArray::number(Count ? Start + 1 : Start)
                + (Count == 1 ? QByteArray() : "," + QByteArray::number(Count));
        };
        out += "@@ -" + range(aStart, aCount) + " +" + range(bStart, bCount) + " @@\n";
        qsizetype x = aStart, y = bStart;
        for (qsizetype j = start; j < end; ++j) {
            switch (ops[size_t(j)]) {
            case Op::Same:
                // An equal line has the same bytes in both files, so it is printed from A while y
                // just moves on.
                out += ' ' + shown(a, a.lines[x++]) + '\n';
                ++y;
                break;
            case Op::Removed:
                out += '-' + shown(a, a.lines[x++]) + '\n';
                break;
            case Op::Added:
                out += '+' + shown(b, b.lines[y++]) + '\n';
                break;
            }
        }
        // The next change lies more than kContext equal lines past this hunk's trailing context,
        // so hunks never overlap.
        i = end;
        ai = x;
        bi = y;
    }
    return out;
}

} // namespace kestrane::cli
