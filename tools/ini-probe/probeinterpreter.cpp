/*
 * Runs an operation script against an ini file one line at a time and prints results in the
 * oracle's text form. runScript cuts the script into lines, and runLine splits each line into
 * words. Each word is decoded into an Arg, its operation is looked up in findOperation's table,
 * the word count is checked, and the handler is called through a member pointer. Handlers act on
 * FFile, mostly through a fresh TIniFile each, and write to FOut. A printed error sets
 * FLineFailed, which runLine turns into FFailed and exit status 1. While Run is active, a Qt
 * message handler collects the file layer's warnings so runLine can send them to stderr.
 */
#include "tools/ini-probe/probeinterpreter.h"

#include "platform/base/exceptions.h"
#include "ini/format/profiledocument.h"
#include "ini/file/profilefile.h"
#include "ini/session/profilesession.h"
#include "ini/session/tinifile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QSaveFile>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <utility>

using namespace Qt::StringLiterals;

namespace kestrane::probe {

namespace {

// runLine stops splitting at this many words, and the rest of the line is ignored.
constexpr int kMaxArgs = 64;

// Returns -1 for a non-hex character, so callers can test and convert in one call.
int hexValue(char C)
{
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    return -1;
}

// One UTF-8 sequence at S (E bounds it); invalid bytes give U+FFFD and use one byte.
// Overlong forms are accepted, as the oracle accepts them.
int utf8Decode(const unsigned char *S, const unsigned char *E, unsigned &Cp)
{
    // A continuation byte must lie before E and match 10xxxxxx. A sequence cut short by E falls
    // through to U+FFFD.
    auto cont = [&](std::ptrdiff_t I) { return S + I < E && (S[I] & 0xC0) == 0x80; };
    // Precondition: S < E, since S[0] is read unchecked. Both callers loop while S < E.
    if (S[0] < 0x80) {
        Cp = S[0];
        return 1;
    }
    // Example: C3 A9 gives (0x03 << 6) | 0x29 = U+00E9.
    if ((S[0] & 0xE0) == 0xC0 && cont(1)) {
        Cp = ((S[0] & 0x1Fu) << 6) | (S[1] & 0x3Fu);
        return 2;
    }
    if ((S[0] & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        Cp = ((S[0] & 0x0Fu) << 12) | ((S[1] & 0x3Fu) << 6) | (S[2] & 0x3Fu);
        return 3;
    }
    if ((S[0] & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        Cp = ((S[0] & 0x07u) << 18) | ((S[1] & 0x3Fu) << 12) | ((S[2] & 0x3Fu) << 6) | (S[3] & 0x3Fu);
        return 4;
    }
    // A stray continuation byte, or a lead byte without enough continuations, lands here. Only
    // that one byte is consumed, so decoding resumes at the next byte.
    Cp = 0xFFFD;
    return 1;
}

// Appends a code point: UTF-16 to Wide, UTF-8 to Bytes. Lone surrogates from \uD800
// pass through as single code units (and as their 3-byte form), as in the oracle.
void pushCodePoint(QString &Wide, QByteArray &Bytes, unsigned Cp)
{
    auto byte = [&](unsigned V) { Bytes.append(static_cast<char>(static_cast<unsigned char>(V))); };
    // Example: U+1F600 gives v = 0xF600, so the UTF-16 pair is D83D DE00 and the UTF-8 bytes are
    // F0 9F 98 80.
    if (Cp >= 0x10000) {
        const unsigned v = Cp - 0x10000;
        Wide.append(QChar(static_cast<char16_t>(0xD800 + (v >> 10))));
        Wide.append(QChar(static_cast<char16_t>(0xDC00 + (v & 0x3FF))));
        byte(0xF0 | (Cp >> 18));
        byte(0x80 | ((Cp >> 12) & 0x3F));
        byte(0x80 | ((Cp >> 6) & 0x3F));
        byte(0x80 | (Cp & 0x3F));
        return;
    }
    Wide.append(QChar(static_cast<char16_t>(Cp)));
    if (Cp < 0x80) {
        byte(Cp);
    } else if (Cp < 0x800) {
        byte(0xC0 | (Cp >> 6));
        byte(0x80 | (Cp & 0x3F));
    } else {
        // The three-byte form, also taken by lone surrogate values.
        byte(0xE0 | (Cp >> 12));
        byte(0x80 | ((Cp >> 6) & 0x3F));
        byte(0x80 | (Cp & 0x3F));
    }
}

// The oracle's print_wide: a quoted string, C escapes, \xNN below 0x20, \uNNNN above 0x7E.
QByteArray quoteWide(QStringView S)
{
    QByteArray out;
    out.reserve(S.size() + 2);
    out.append('"');
    for (const QChar ch : S) {
        const char16_t c = ch.unicode();
        switch (c) {
        case u'\n':
            out.append("\\n");
            continue;
        case u'\r':
            out.append("\\r");
            continue;
        case u'\t':
            out.append("\\t");
            continue;
        // NUL is caught here, before the \x rule, so it prints as \0 and never as \x00.
        case 0:
            out.append("\\0");
            continue;
        case u'\\':
            out.append("\\\\");
            continue;
        case u'"':
            out.append("\\\"");
            continue;
        default:
            break;
        }
        char buf[8];
        if (c < 0x20) {
            std::snprintf(buf, sizeof buf, "\\x%02X", unsigned{c});
            out.append(buf);
        } else if (c < 0x7F) {
            out.append(static_cast<char>(c));
        } else {
            std::snprintf(buf, sizeof buf, "\\u%04X", unsigned{c});
            out.append(buf);
        }
    }
    out.append('"');
    return out;
}

// The text up to the first NUL, as the oracle's wcslen-based prints see it.
QStringView untilNul(const QString &S)
{
    // The text is cut at the first U+0000. A string without one is returned whole.
    const qsizetype i = S.indexOf(QChar(u'\0'));
    return i < 0 ? QStringView(S) : QStringView(S).left(i);
}

// The Windows error the oracle would print for a file that could not be opened.
QByteArray openErrorText(const QString &Path)
{
    // The code is inferred from the filesystem state after the failure, not from the actual error.
    // An existing path or a dangling link gives 5, an existing parent folder gives 2, and anything
    // else gives 3. Example: /tmp/x/a.ini with /tmp/x missing gives err=3.
    const QFileInfo info(Path);
    if (info.exists() || info.isSymLink())
        return "err=5(ERROR_ACCESS_DENIED)";
    if (QFileInfo(info.absolutePath()).isDir())
        return "err=2(ERROR_FILE_NOT_FOUND)";
    return "err=3(ERROR_PATH_NOT_FOUND)";
}

// Example: {"a","b"} prints as `  items=["a","b"]`.
QByteArray itemsLine(const QStringList &Items)
{
    QByteArray out("  items=[");
    for (qsizetype i = 0; i < Items.size(); ++i) {
        if (i)
            out.append(',');
        out.append(quoteWide(Items[i]));
    }
    out.append("]\n");
    return out;
}

} // namespace

// One script word in three forms. raw holds the bytes as written, without the surrounding quotes.
// wide and bytes are decodeEscapes' UTF-16 and byte results. isNull marks an unquoted NULL; such
// words are never decoded, and text() returns a null QString for them.
struct ProbeInterpreter::Arg {
    bool isNull = false;
    QString wide;
    QByteArray bytes;
    QByteArray raw;

    [[nodiscard]] QString text() const { return isNull ? QString() : wide; }
};

namespace {

// The oracle's decode_escapes over [S, E): \xNN is one byte in the byte form and
// U+00NN in the wide form; \{COUNT,TEXT} repeats TEXT literally.
void decodeEscapes(const char *S, const char *E, QString &Wide, QByteArray &Bytes)
{
    // u8 reinterprets the pointer for utf8Decode.
    auto u8 = [](const char *P) { return reinterpret_cast<const unsigned char *>(P); };
    while (S < E) {
        // A backslash that is the last byte of the word is not an escape. It goes to the else
        // branch and is kept as a literal backslash.
        if (*S == '\\' && S + 1 < E) {
            const char c = S[1];
            S += 2;
            switch (c) {
            case 'n':
                pushCodePoint(Wide, Bytes, '\n');
                break;
            case 'r':
                pushCodePoint(Wide, Bytes, '\r');
                break;
            case 't':
                pushCodePoint(Wide, Bytes, '\t');
                break;
            case '0':
                pushCodePoint(Wide, Bytes, 0);
                break;
            case 's':
                pushCodePoint(Wide, Bytes, ' ');
                break;
            case '\\':
                pushCodePoint(Wide, Bytes, '\\');
                break;
            case '"':
                pushCodePoint(Wide, Bytes, '"');
                break;
            // \x needs exactly two hex digits. It adds one raw byte to Bytes and U+00NN to Wide,
            // so \xE9 is byte E9 in the byte form but é in the wide form. With bad digits, a
            // message goes to stderr, nothing is appended, and the following characters are read
            // as text.
            case 'x': {
                const int h1 = S < E ? hexValue(S[0]) : -1;
                const int h2 = S + 1 < E ? hexValue(S[1]) : -1;
                if (h1 >= 0 && h2 >= 0) {
                    const int v = h1 * 16 + h2;
                    Wide.append(QChar(static_cast<char16_t>(v)));
                    Bytes.append(static_cast<char>(static_cast<unsigned char>(v)));
                    S += 2;
                } else {
                    std::fputs("bad \\x escape\n", stderr);
                }
                break;
            }
            case 'u': {
                unsigned v = 0;
                for (int i = 0; i < 4 && S < E && hexValue(*S) >= 0; ++i, ++S)
                    v = v * 16 + static_cast<unsigned>(hexValue(*S));
                pushCodePoint(Wide, Bytes, v);
                break;
            }
            // \{COUNT,TEXT} appends TEXT COUNT times, decoded as UTF-8 but with no escapes. TEXT
            // ends at the first '}' after the comma, so it cannot contain '}'. Example: \{3,ab}
            // gives "ababab". A count of zero, a negative count or a non-numeric count appends
            // nothing.
            case '{': {
                const long count = std::strtol(S, nullptr, 10);
                const char *comma = static_cast<const char *>(std::memchr(S, ',', static_cast<size_t>(E - S)));
                const char *close = comma
                    ? static_cast<const char *>(std::memchr(comma, '}', static_cast<size_t>(E - comma)))
                    : nullptr;
                if (!comma || !close) {
                    std::fputs("bad \\{ escape\n", stderr);
                    // Without a comma or a closing brace, the rest of the word is dropped.
                    S = E;
                    break;
                }
                for (long k = 0; k < count; ++k) {
                    const char *t = comma + 1;
                    while (t < close) {
                        unsigned cp = 0;
                        t += utf8Decode(u8(t), u8(close), cp);
                        pushCodePoint(Wide, Bytes, cp);
                    }
                }
                S = close + 1;
                break;
            }
            // Any other escaped character stands for itself, e.g. \q gives q.
            default:
                pushCodePoint(Wide, Bytes, static_cast<unsigned char>(c));
                break;
            }
        } else {
            // Unescaped bytes are decoded as UTF-8 and stored in both forms.
            unsigned cp = 0;
            S += utf8Decode(u8(S), u8(E), cp);
            pushCodePoint(Wide, Bytes, cp);
        }
    }
}

} // namespace

namespace {

// The reasons the file layer logs for a failure, collected while a line runs.
QStringList &lineReasons()
{
    // Function-local statics, so the list is shared by the whole process rather than by each
    // interpreter.
    static QStringList reasons;
    return reasons;
}

QtMessageHandler &previousHandler()
{
    // Holds the handler replaced by Run, so it can be chained to and later restored.
    static QtMessageHandler handler = nullptr;
    return handler;
}

// Messages of the "kestrane.ini" category never reach the previous handler. Warnings and worse are
// kept, while debug and info messages are dropped. Every other category is passed on, if a
// previous handler existed.
void collectReason(QtMsgType Type, const QMessageLogContext &Context, const QString &Message)
{
    if (Context.category && std::strcmp(Context.category, "kestrane.ini") == 0) {
        if (Type != QtDebugMsg && Type != QtInfoMsg)
            lineReasons().append(Message);
        return;
    }
    if (previousHandler())
        previousHandler()(Type, Context, Message);
}

} // namespace

ProbeInterpreter::ProbeInterpreter(const QString &IniFile, QIODevice &Out)
    : FFile(IniFile)
    , FOut(Out)
{
    // Only '/' is searched, and the folder keeps its trailing slash. A bare file name gives an
    // empty base, so sibling names resolve against the working directory.
    const qsizetype slash = IniFile.lastIndexOf(u'/');
    FBase = slash < 0 ? QString() : IniFile.left(slash + 1);
    // The timer starts here, so "timer show" before any "timer start" measures from construction.
    FTimer.start();
}

int ProbeInterpreter::Run(const QByteArray &Script)
{
    // The collector is installed only for the duration of the run, and the previous handler is
    // reinstated afterwards.
    previousHandler() = qInstallMessageHandler(collectReason);
    const int status = runScript(Script);
    qInstallMessageHandler(previousHandler());
    return status;
}

// FFailed is reset here, so a second Run starts clean.
int ProbeInterpreter::runScript(const QByteArray &Script)
{
    FFailed = false;
    int lineNo = 0;
    qsizetype p = 0;
    // The loop condition stops at the end of the script, so a final newline adds no empty line.
    // For example, "a\nb\n" runs two lines.
    while (p < Script.size()) {
        qsizetype nl = Script.indexOf('\n', p);
        if (nl < 0)
            nl = Script.size();
        QByteArray line = Script.mid(p, nl - p);
        if (line.endsWith('\r'))
            line.chop(1);
        // The oracle sees the line as a C string: it ends at a NUL.
        const qsizetype nul = line.indexOf('\0');
        if (nul >= 0)
            line.truncate(nul);
        ++lineNo;
        // A malformed line stops the run at once, and the lines after it are never run.
        if (!runLine(line, lineNo))
            return 2;
        p = nl + 1;
    }
    return FFailed ? 1 : 0;
}

void ProbeInterpreter::print(const QByteArray &Text)
{
    FOut.write(Text);
}

void ProbeInterpreter::printError(const QString &Message)
{
    // runLine reads this flag after the handler returns, to set FFailed and print the logged
    // reasons.
    FLineFailed = true;
    print("  error: " + Message.toUtf8() + '\n');
}

void ProbeInterpreter::echo(const Arg *Args, int Count)
{
    // Quiet mode suppresses echoing.
    if (FQuiet)
        return;
    // The operation name is printed raw, each NULL word as NULL, and every other word re-quoted
    // from its decoded wide form. Example: set s k "a\x41" echoes as > set "s" "k" "aA".
    QByteArray out(">");
    for (int i = 0; i < Count; ++i) {
        if (Args[i].isNull)
            out.append(" NULL");
        else if (i == 0)
            out.append(' ').append(Args[i].raw);
        else
            out.append(' ').append(quoteWide(Args[i].wide));
    }
    out.append('\n');
    print(out);
}

void ProbeInterpreter::opPut(const Arg &Data, bool Utf16)
{
    QByteArray bytes = Data.bytes;
    // The UTF-16 form is written little-endian without a BOM. For example, "A\xE9" is written as
    // 41 00 E9 00.
    if (Utf16) {
        bytes.resize(Data.wide.size() * 2);
        for (qsizetype i = 0; i < Data.wide.size(); ++i) {
            const char16_t c = Data.wide[i].unicode();
            bytes[2 * i] = static_cast<char>(c & 0xFF);
            bytes[2 * i + 1] = static_cast<char>(c >> 8);
        }
    }
    QFile f(FFile);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // The line is marked failed directly, since this message has its own form instead of
        // "error:".
        FLineFailed = true;
        print("  put failed " + openErrorText(FFile) + '\n');
        return;
    }
    const qint64 wrote = f.write(bytes);
    f.close();
    // A failed write reports 0 bytes rather than -1.
    if (!FQuiet)
        print("  wrote " + QByteArray::number(wrote < 0 ? 0 : wrote) + " bytes\n");
}

void ProbeInterpreter::opDump(bool Hex)
{
    QFile f(FFile);
    // A directory counts as absent. A missing file is reported without failing the line.
    if (QFileInfo(FFile).isDir() || !f.open(QIODevice::ReadOnly)) {
        print("  file: absent " + openErrorText(FFile) + '\n');
        return;
    }
    const QByteArray data = f.readAll();
    QByteArray out = "  file: " + QByteArray::number(data.size()) + " bytes\n";
    char buf[32];
    if (Hex) {
        // Each row holds 16 bytes after an 8-digit hex offset. For example, a 20-byte file gives
        // rows 00000000 and 00000010, the second with 4 bytes.
        for (qsizetype i = 0; i < data.size(); i += 16) {
            std::snprintf(buf, sizeof buf, "  %08lx ", static_cast<unsigned long>(i));
            out.append(buf);
            for (qsizetype j = i; j < i + 16 && j < data.size(); ++j) {
                std::snprintf(buf, sizeof buf, " %02x", static_cast<unsigned char>(data[j]));
                out.append(buf);
            }
            out.append('\n');
        }
        print(out);
        return;
    }
    // Each file line becomes one |...| row, with its newline shown as \n before the closing bar.
    // Example: "a=1\r\nb" gives |a=1\r\n| and then |b|. An empty file prints only its byte count.
    qsizetype i = 0;
    while (i < data.size()) {
        out.append("  |");
        while (i < data.size()) {
            const auto c = static_cast<unsigned char>(data[i++]);
            if (c == '\n') {
                out.append("\\n");
                break;
            }
            if (c == '\r') {
                out.append("\\r");
            } else if (c == '\t') {
                out.append("\\t");
            } else if (c == '\\') {
                out.append("\\\\");
            } else if (c < 0x20 || c >= 0x7F) {
                std::snprintf(buf, sizeof buf, "\\x%02X", unsigned{c});
                out.append(buf);
            } else {
                out.append(static_cast<char>(c));
            }
        }
        out.append("|\n");
    }
    print(out);
}

void ProbeInterpreter::opReadAll(const QString &Section)
{
    try {
        // One TIniFile reads the whole section. Each entry's value is the text after its first
        // '=', and an entry without '=' counts no characters.
        TIniFile ini(FFile);
        QStringList lines;
        ini.ReadSectionValues(Section, lines);
        unsigned long chars = 0;
        std::uint32_t sum = 0; // 32 bits, as unsigned long is on Windows
        for (const QString &line : lines) {
            const qsizetype eq = line.indexOf(u'=');
            const QStringView value = eq < 0 ? QStringView() : QStringView(line).mid(eq + 1);
            chars += static_cast<unsigned long>(value.size());
            if (FQuiet) // timing: the sum would cost more than the read of a huge value
                continue;
            // The checksum computes sum = sum * 31 + unit over all values in order, wrapping at
            // 2^32. Example: "ab" gives 97, then 97 * 31 + 98 = 3105, printed as 00000c21. In
            // quiet mode it stays 0.
            for (const QChar c : value)
                sum = sum * 31u + c.unicode();
        }
        char buf[96];
        std::snprintf(buf, sizeof buf, "  keys=%lu valuechars=%lu checksum=%08lx\n",
                      static_cast<unsigned long>(lines.size()), chars, static_cast<unsigned long>(sum));
        print(buf);
    } catch (const Exception &e) {
        printError(e.Message());
    } catch (const std::exception &e) {
        printError(QString::fromUtf8(e.what()));
    }
}

void ProbeInterpreter::opWriteAll(const QString &Section, const QString &Prefix)
{
    unsigned long writes = 0;
    unsigned long failures = 0;
    QString failure;
    try {
        // Every key gets Prefix plus its index (v0, v1, …) on the same TIniFile, and UpdateFile
        // runs once at the end. writes counts attempts, failed ones included.
        TIniFile ini(FFile);
        QStringList keys;
        ini.ReadSection(Section, keys);
        for (const QString &key : keys) {
            try {
                ini.WriteString(Section, key, Prefix + QString::number(writes));
            } catch (const Exception &e) {
                ++failures;
                // Only the first per-key message is kept. An UpdateFile failure replaces it.
                if (failure.isEmpty())
                    failure = e.Message();
            }
            ++writes;
        }
        try {
            ini.UpdateFile();
        } catch (const Exception &e) {
            // Nothing reached the disk: every write of the operation is lost.
            failures = writes;
            failure = e.Message();
        }
    } catch (const Exception &e) {
        failure = e.Message();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // The counts print even when an exception ended the operation early, followed by the error.
    char buf[64];
    std::snprintf(buf, sizeof buf, "  writes=%lu failures=%lu\n", writes, failures);
    print(buf);
    if (!failure.isEmpty())
        printError(failure);
}

// The script's words, split and decoded; the handlers' view of one line.
struct ProbeInterpreter::Call {
    const Arg *args;
    int argc;

    // An index past the line's words gives Default. A NULL word gives a null QString.
    [[nodiscard]] QString text(int I, const QString &Default = QString()) const
    {
        return I < argc ? args[I].text() : Default;
    }
};

// One operation of the script language: its name, the words it needs at least (the
// name included), its usage for a malformed line, whether the line is echoed first,
// and the handler (false: the line is malformed).
struct ProbeInterpreter::Operation {
    const char *name;
    int minArgs;
    const char *usage;
    bool echo;
    bool (ProbeInterpreter::*handler)(const Call &C);
};

// Searches linearly for an exact, case-sensitive match on the raw name. Unsupported entries need
// only the name, so their empty usage text is never printed.
const ProbeInterpreter::Operation *ProbeInterpreter::findOperation(const QByteArray &Name)
{
    static const Operation kTable[] = {
        {"file", 2, "file PATH", false, &ProbeInterpreter::opFile},
        {"sibling", 2, "sibling NAME (after file)", false, &ProbeInterpreter::opSibling},
        {"echo", 1, "echo TEXT", false, &ProbeInterpreter::opEcho},
        {"quiet", 1, "quiet 0|1", false, &ProbeInterpreter::opQuiet},
        {"timer", 1, "timer start|show [LABEL]", false, &ProbeInterpreter::opTimer},
        {"delkey", 3, "delkey SECTION KEY", true, &ProbeInterpreter::opDelKey},
        {"section", 1, "", true, &ProbeInterpreter::opUnsupported},
        {"secnames", 1, "", true, &ProbeInterpreter::opUnsupported},
        {"writesection", 1, "", true, &ProbeInterpreter::opUnsupported},
        {"flush", 1, "", true, &ProbeInterpreter::opUnsupported},
        {"sleep", 1, "", true, &ProbeInterpreter::opUnsupported},
        {"info", 1, "", true, &ProbeInterpreter::opUnsupported},
        {"put", 2, "put DATA", true, &ProbeInterpreter::opPut8},
        {"put16", 2, "put16 DATA", true, &ProbeInterpreter::opPut16},
        {"rm", 1, "rm", true, &ProbeInterpreter::opRemove},
        {"attr", 1, "attr readonly|writable", true, &ProbeInterpreter::opAttr},
        {"sections", 1, "sections [SIZE]", true, &ProbeInterpreter::opSections},
        {"keys", 2, "keys SECTION [SIZE]", true, &ProbeInterpreter::opKeys},
        {"get", 3, "get SECTION KEY [DEFAULT] [SIZE]", true, &ProbeInterpreter::opGet},
        {"set", 4, "set SECTION KEY VALUE", true, &ProbeInterpreter::opSet},
        {"erase", 2, "erase SECTION", true, &ProbeInterpreter::opErase},
        {"dump", 1, "dump", true, &ProbeInterpreter::opDumpText},
        {"hex", 1, "hex", true, &ProbeInterpreter::opDumpHex},
        {"readall", 2, "readall SECTION", true, &ProbeInterpreter::opReadAllLine},
        {"writeall", 2, "writeall SECTION PREFIX", true, &ProbeInterpreter::opWriteAllLine},
        {"rawset", 4, "rawset SECTION KEY VALUE", true, &ProbeInterpreter::opRawSet},
    };
    for (const Operation &op : kTable)
        if (Name == op.name)
            return &op;
    return nullptr;
}

bool ProbeInterpreter::runLine(const QByteArray &Line, int LineNo)
{
    Arg args[kMaxArgs];
    int argc = 0;
    const char *p = Line.constData();
    // Words are separated by spaces or tabs. A quoted word runs to the next quote not preceded by
    // a backslash, or to the end of the line if unterminated. A closing quote ends the word even
    // without a space after it, so "a"b is two words.
    while (*p && argc < kMaxArgs) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p)
            break;
        Arg &a = args[argc];
        const char *start = nullptr;
        const char *end = nullptr;
        if (*p == '"') {
            start = ++p;
            while (*p && *p != '"') {
                if (*p == '\\' && p[1])
                    ++p;
                ++p;
            }
            end = p;
            if (*p == '"')
                ++p;
        } else {
            start = p;
            while (*p && *p != ' ' && *p != '\t')
                ++p;
            end = p;
            // Only an unquoted NULL is null, so "NULL" in quotes is the text NULL.
            a.isNull = end - start == 4 && std::strncmp(start, "NULL", 4) == 0;
        }
        a.raw = QByteArray(start, end - start);
        if (!a.isNull)
            decodeEscapes(start, end, a.wide, a.bytes);
        ++argc;
    }
    if (argc == 0)
        return true;
    const QByteArray name = args[0].raw;
    // A line is a comment when its first word starts with '#', quoted or not.
    if (name.startsWith('#'))
        return true;
    const Operation *op = findOperation(name);
    if (!op) {
        std::fprintf(stderr, "line %d: unknown operation '%s'\n", LineNo, name.constData());
        return false;
    }
    const Call c{args, argc};
    // file and sibling need a real path; the other operations only enough words.
    const bool pathMissing = (op->handler == &ProbeInterpreter::opFile || op->handler == &ProbeInterpreter::opSibling)
        && argc > 1 && args[1].isNull;
    // The usage text goes to stderr, and the false return makes runScript exit with 2.
    if (argc < op->minArgs || pathMissing) {
        std::fprintf(stderr, "line %d: %s\n", LineNo, op->usage);
        return false;
    }
    if (op->echo)
        echo(args, argc);
    // Both are cleared before each handler, so the reasons printed belong to this line only.
    // Reasons logged on a line that did not fail are discarded.
    lineReasons().clear();
    FLineFailed = false;
    // Only a false return marks the line malformed, and every handler here returns true.
    const bool wellFormed = (this->*(op->handler))(c);
    if (FLineFailed) {
        FFailed = true;
        // The message printed stays the fixed text; the reason goes to stderr.
        for (const QString &reason : std::as_const(lineReasons()))
            std::fprintf(stderr, "line %d: %s\n", LineNo, qPrintable(reason));
    }
    return wellFormed;
}

bool ProbeInterpreter::opFile(const Call &C)
{
    // The path is cut at the first NUL. FBase is left unchanged, so sibling still resolves against
    // the constructor's folder.
    FFile = untilNul(C.args[1].wide).toString();
    if (!FQuiet)
        print("> file " + quoteWide(FFile) + '\n');
    return true;
}

bool ProbeInterpreter::opSibling(const Call &C)
{
    // Windows separators in NAME become ours, so scripts written for the oracle work.
    const QStringView name = untilNul(C.args[1].wide);
    // Example: with base /tmp/x/, sibling "sub\b.ini" targets /tmp/x/sub/b.ini. It is echoed with
    // the backslash as written.
    FFile = FBase + name.toString().replace(u'\\', u'/');
    if (!FQuiet)
        print("> sibling " + quoteWide(name) + '\n');
    return true;
}

bool ProbeInterpreter::opEcho(const Call &C)
{
    // The words are printed raw, undecoded and unquoted, and printed even in quiet mode.
    QByteArray out("#");
    for (int i = 1; i < C.argc; ++i)
        out.append(' ').append(C.args[i].raw);
    print(out + '\n');
    return true;
}

bool ProbeInterpreter::opQuiet(const Call &C)
{
    // The value is read with atoi on the raw word. "1" or any nonzero number turns quiet on, while
    // "0", text or a missing word turns it off.
    FQuiet = C.argc > 1 && std::atoi(C.args[1].raw.constData()) != 0;
    return true;
}

bool ProbeInterpreter::opTimer(const Call &C)
{
    // Any word other than "start", or none at all, shows the elapsed time without restarting the
    // timer. Example: 1234567 ns with label L prints "timer L: 1.2 ms". Without a label it prints
    // "timer : …".
    if (C.argc > 1 && C.args[1].raw == "start") {
        FTimer.restart();
    } else {
        char buf[64];
        std::snprintf(buf, sizeof buf, ": %.1f ms\n", static_cast<double>(FTimer.nsecsElapsed()) / 1e6);
        print("timer " + (C.argc > 2 ? C.args[2].raw : QByteArray()) + buf);
    }
    return true;
}

bool ProbeInterpreter::opUnsupported(const Call &)
{
    // An unsupported operation prints a result but does not fail the line.
    print("  unsupported\n");
    return true;
}

bool ProbeInterpreter::opPut8(const Call &C)
{
    opPut(C.args[1], false);
    return true;
}

bool ProbeInterpreter::opPut16(const Call &C)
{
    opPut(C.args[1], true);
    return true;
}

bool ProbeInterpreter::opRemove(const Call &)
{
    QFile f(FFile);
    // The message is QFile's own text, not the err= form that put and dump print.
    if (f.remove())
        print("  ok\n");
    else
        printError(f.errorString());
    return true;
}

bool ProbeInterpreter::opAttr(const Call &C)
{
    QFile f(FFile);
    // "readonly" clears every write bit. Any other word, or none, adds only the owner and user
    // write bits.
    const bool readOnly = C.argc > 1 && C.args[1].raw == "readonly";
    QFileDevice::Permissions perm = f.permissions();
    if (readOnly)
        perm &= ~(QFileDevice::WriteOwner | QFileDevice::WriteUser | QFileDevice::WriteGroup | QFileDevice::WriteOther);
    else
        perm |= QFileDevice::WriteOwner | QFileDevice::WriteUser;
    // Existence is checked first, so setPermissions is not tried on a missing file. An empty error
    // text becomes "No such file".
    if (QFileInfo::exists(FFile) && f.setPermissions(perm))
        print("  ok\n");
    else
        printError(f.errorString().isEmpty() ? u"No such file"_s : f.errorString());
    return true;
}

// Turns the two exception kinds into error lines that fail the line. Other exception types
// propagate.
void ProbeInterpreter::guarded(const std::function<void()> &Body)
{
    try {
        Body();
    } catch (const Exception &e) {
        printError(e.Message());
    } catch (const std::exception &e) {
        printError(QString::fromUtf8(e.what()));
    }
}

bool ProbeInterpreter::opSections(const Call &)
{
    guarded([&] {
        TIniFile ini(FFile);
        QStringList items;
        ini.ReadSections(items);
        // "ok" prints even in quiet mode; only the names are suppressed.
        print("  ok\n");
        if (!FQuiet)
            print(itemsLine(items));
    });
    return true;
}

bool ProbeInterpreter::opKeys(const Call &C)
{
    guarded([&] {
        TIniFile ini(FFile);
        QStringList items;
        ini.ReadSection(C.text(1), items);
        print("  ok\n");
        if (!FQuiet)
            print(itemsLine(items));
    });
    return true;
}

bool ProbeInterpreter::opGet(const Call &C)
{
    guarded([&] {
        TIniFile ini(FFile);
        // The default is the third word, or "" when it is absent. A SIZE word is ignored. In quiet
        // mode the length printed is in UTF-16 units.
        const QString value = ini.ReadString(C.text(1), C.text(2), C.text(3, u""_s));
        // Quiet (for timing) gives the length only: quoting a huge value costs more
        // than reading it.
        if (FQuiet)
            print("  value of " + QByteArray::number(value.size()) + " characters\n");
        else
            print("  value=" + quoteWide(value) + '\n');
    });
    return true;
}

bool ProbeInterpreter::opSet(const Call &C)
{
    // A NULL value deletes the key; a NULL key (erase) has its own operation here.
    if (C.args[2].isNull) {
        print("  unsupported\n");
        return true;
    }
    if (C.args[3].isNull)
        return opDelKey(C);
    guarded([&] {
        TIniFile ini(FFile);
        ini.WriteString(C.text(1), C.text(2), C.text(3));
        ini.UpdateFile();
        if (!FQuiet)
            print("  ok\n");
    });
    return true;
}

bool ProbeInterpreter::opDelKey(const Call &C)
{
    guarded([&] {
        // Uses ProfileSession instead of TIniFile. The edit's result is discarded, so deleting an
        // absent key still prints ok unless something throws.
        kestrane::ini::ProfileSession session(FFile);
        (void)session.editKeyLine(kestrane::ini::KeyLineEdit::Delete, C.text(1), C.text(2));
        session.save();
        if (!FQuiet)
            print("  ok\n");
    });
    return true;
}

bool ProbeInterpreter::opErase(const Call &C)
{
    guarded([&] {
        TIniFile ini(FFile);
        ini.EraseSection(C.text(1));
        ini.UpdateFile();
        if (!FQuiet)
            print("  ok\n");
    });
    return true;
}

bool ProbeInterpreter::opDumpText(const Call &)
{
    opDump(false);
    return true;
}

bool ProbeInterpreter::opDumpHex(const Call &)
{
    opDump(true);
    return true;
}

bool ProbeInterpreter::opReadAllLine(const Call &C)
{
    opReadAll(C.text(1));
    return true;
}

bool ProbeInterpreter::opWriteAllLine(const Call &C)
{
    // The prefix is optional despite the usage text. For example, three keys with no prefix get
    // v0, v1 and v2.
    opWriteAll(C.text(1), C.argc > 2 ? C.text(2) : u"v"_s);
    return true;
}

bool ProbeInterpreter::opRawSet(const Call &C)
{
    // The control of the concurrency tests: a read-modify-write that takes no lock and
    // never looks again, replacing the file by rename, as unlocked writers do.
    guarded([&] {
        ini::FileContent content;
        // The file is read by its absolute path, and the document is parsed in the encoding found
        // in it.
        if (const ini::FileResult r = ini::readProfileFile(QFileInfo(FFile).absoluteFilePath(), content); !r.ok())
            throw EIniFileException(u"Unable to read "_s + FFile + u": "_s + r.detail);
        ini::ProfileDocument doc(content.body, content.bodySize, ini::bodyCodec(content.encoding));
        if (doc.writeString(C.text(1), C.text(2), C.text(3)) != ini::EditStatus::Ok)
            throw EIniFileException(u"rawset: refused"_s);
        // The serialized document follows the prefix bytes read from the original file.
        QByteArray bytes = content.mark;
        ini::ByteArrayTarget out(bytes);
        doc.serialize(out);
        // QSaveFile writes a temporary file that replaces FFile on commit. Any failure is thrown
        // and reported by guarded.
        QSaveFile f(FFile);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
            throw EIniFileException(u"Unable to write to "_s + FFile);
        if (!FQuiet)
            print("  ok\n");
    });
    return true;
}

} // namespace kestrane::probe
