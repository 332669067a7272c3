#include "tools/ini-probe/probeinterpreter.h"

#include "platform/base/exceptions.h"
#include "platform/ini/tinifile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

using namespace Qt::StringLiterals;

namespace kestrane::probe {

namespace {

constexpr int MaxArgs = 64;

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
    auto cont = [&](std::ptrdiff_t I) { return S + I < E && (S[I] & 0xC0) == 0x80; };
    if (S[0] < 0x80) {
        Cp = S[0];
        return 1;
    }
    if ((S[0] & 0xE0) == 0xC0 && cont(1)) {
        Cp = ((S[0] & 0x1Fu) << 6) | (S[1] & 0x3Fu);
        return 2;
    }
    if ((S[0] & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        Cp = ((S[0] & 0x0Fu) << 12) | ((S[1] & 0x3Fu) << 6) | (S[2] & 0x3Fu);
        return 3;
    }
    if ((S[0] & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        Cp = ((S[0] & 0x07u) << 18) | ((S[1] & 0x3Fu) << 12) | ((S[2] & 0x3Fu) << 6)
            | (S[3] & 0x3Fu);
        return 4;
    }
    Cp = 0xFFFD;
    return 1;
}

// Appends a code point: UTF-16 to Wide, UTF-8 to Bytes. Lone surrogates from \uD800
// pass through as single code units (and as their 3-byte form), as in the oracle.
void pushCodePoint(QString &Wide, QByteArray &Bytes, unsigned Cp)
{
    auto byte = [&](unsigned V) { Bytes.append(static_cast<char>(static_cast<unsigned char>(V))); };
    if (Cp >= 0x10000) {
        const unsigned V = Cp - 0x10000;
        Wide.append(QChar(static_cast<char16_t>(0xD800 + (V >> 10))));
        Wide.append(QChar(static_cast<char16_t>(0xDC00 + (V & 0x3FF))));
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
        byte(0xE0 | (Cp >> 12));
        byte(0x80 | ((Cp >> 6) & 0x3F));
        byte(0x80 | (Cp & 0x3F));
    }
}

// The oracle's print_wide: a quoted string, C escapes, \xNN below 0x20, \uNNNN above 0x7E.
QByteArray quoteWide(QStringView S)
{
    QByteArray Out;
    Out.reserve(S.size() + 2);
    Out.append('"');
    for (const QChar Ch : S) {
        const char16_t C = Ch.unicode();
        switch (C) {
        case u'\n': Out.append("\\n"); continue;
        case u'\r': Out.append("\\r"); continue;
        case u'\t': Out.append("\\t"); continue;
        case 0: Out.append("\\0"); continue;
        case u'\\': Out.append("\\\\"); continue;
        case u'"': Out.append("\\\""); continue;
        default: break;
        }
        char Buf[8];
        if (C < 0x20) {
            std::snprintf(Buf, sizeof Buf, "\\x%02X", unsigned{C});
            Out.append(Buf);
        } else if (C < 0x7F) {
            Out.append(static_cast<char>(C));
        } else {
            std::snprintf(Buf, sizeof Buf, "\\u%04X", unsigned{C});
            Out.append(Buf);
        }
    }
    Out.append('"');
    return Out;
}

// The text up to the first NUL, as the oracle's wcslen-based prints see it.
QStringView untilNul(const QString &S)
{
    const qsizetype I = S.indexOf(QChar(u'\0'));
    return I < 0 ? QStringView(S) : QStringView(S).left(I);
}

// The Windows error the oracle would print for a file that could not be opened.
QByteArray openErrorText(const QString &Path)
{
    const QFileInfo Info(Path);
    if (Info.exists() || Info.isSymLink())
        return "err=5(ERROR_ACCESS_DENIED)";
    if (QFileInfo(Info.absolutePath()).isDir())
        return "err=2(ERROR_FILE_NOT_FOUND)";
    return "err=3(ERROR_PATH_NOT_FOUND)";
}

QByteArray itemsLine(const QStringList &Items)
{
    QByteArray Out("  items=[");
    for (qsizetype I = 0; I < Items.size(); ++I) {
        if (I)
            Out.append(',');
        Out.append(quoteWide(Items[I]));
    }
    Out.append("]\n");
    return Out;
}

} // namespace

struct ProbeInterpreter::Arg {
    bool IsNull = false;
    QString Wide;
    QByteArray Bytes;
    QByteArray Raw;

    [[nodiscard]] QString text() const { return IsNull ? QString() : Wide; }
};

namespace {

// The oracle's decode_escapes over [S, E): \xNN is one byte in the byte form and
// U+00NN in the wide form; \{COUNT,TEXT} repeats TEXT literally.
void decodeEscapes(const char *S, const char *E, QString &Wide, QByteArray &Bytes)
{
    auto u8 = [](const char *P) { return reinterpret_cast<const unsigned char *>(P); };
    while (S < E) {
        if (*S == '\\' && S + 1 < E) {
            const char C = S[1];
            S += 2;
            switch (C) {
            case 'n': pushCodePoint(Wide, Bytes, '\n'); break;
            case 'r': pushCodePoint(Wide, Bytes, '\r'); break;
            case 't': pushCodePoint(Wide, Bytes, '\t'); break;
            case '0': pushCodePoint(Wide, Bytes, 0); break;
            case 's': pushCodePoint(Wide, Bytes, ' '); break;
            case '\\': pushCodePoint(Wide, Bytes, '\\'); break;
            case '"': pushCodePoint(Wide, Bytes, '"'); break;
            case 'x': {
                const int H1 = S < E ? hexValue(S[0]) : -1;
                const int H2 = S + 1 < E ? hexValue(S[1]) : -1;
                if (H1 >= 0 && H2 >= 0) {
                    const int V = H1 * 16 + H2;
                    Wide.append(QChar(static_cast<char16_t>(V)));
                    Bytes.append(static_cast<char>(static_cast<unsigned char>(V)));
                    S += 2;
                } else {
                    std::fputs("bad \\x escape\n", stderr);
                }
                break;
            }
            case 'u': {
                unsigned V = 0;
                for (int I = 0; I < 4 && S < E && hexValue(*S) >= 0; ++I, ++S)
                    V = V * 16 + static_cast<unsigned>(hexValue(*S));
                pushCodePoint(Wide, Bytes, V);
                break;
            }
            case '{': {
                const long Count = std::strtol(S, nullptr, 10);
                const char *Comma = static_cast<const char *>(std::memchr(S, ',', static_cast<size_t>(E - S)));
                const char *Close = Comma ? static_cast<const char *>(std::memchr(Comma, '}', static_cast<size_t>(E - Comma))) : nullptr;
                if (!Comma || !Close) {
                    std::fputs("bad \\{ escape\n", stderr);
                    S = E;
                    break;
                }
                for (long K = 0; K < Count; ++K) {
                    const char *T = Comma + 1;
                    while (T < Close) {
                        unsigned Cp = 0;
                        T += utf8Decode(u8(T), u8(Close), Cp);
                        pushCodePoint(Wide, Bytes, Cp);
                    }
                }
                S = Close + 1;
                break;
            }
            default: pushCodePoint(Wide, Bytes, static_cast<unsigned char>(C)); break;
            }
        } else {
            unsigned Cp = 0;
            S += utf8Decode(u8(S), u8(E), Cp);
            pushCodePoint(Wide, Bytes, Cp);
        }
    }
}

} // namespace

ProbeInterpreter::ProbeInterpreter(const QString &IniFile, QIODevice &Out)
    : FFile(IniFile), FOut(Out)
{
    const qsizetype Slash = IniFile.lastIndexOf(u'/');
    FBase = Slash < 0 ? QString() : IniFile.left(Slash + 1);
    FTimer.start();
}

int ProbeInterpreter::Run(const QByteArray &Script)
{
    int LineNo = 0;
    qsizetype P = 0;
    while (P < Script.size()) {
        qsizetype Nl = Script.indexOf('\n', P);
        if (Nl < 0)
            Nl = Script.size();
        QByteArray Line = Script.mid(P, Nl - P);
        if (Line.endsWith('\r'))
            Line.chop(1);
        // The oracle sees the line as a C string: it ends at a NUL.
        const qsizetype Nul = Line.indexOf('\0');
        if (Nul >= 0)
            Line.truncate(Nul);
        ++LineNo;
        if (!runLine(Line, LineNo))
            return 2;
        P = Nl + 1;
    }
    return 0;
}

void ProbeInterpreter::print(const QByteArray &Text)
{
    FOut.write(Text);
}

void ProbeInterpreter::printError(const QString &Message)
{
    print("  error: " + Message.toUtf8() + '\n');
}

void ProbeInterpreter::echo(const Arg *Args, int Count)
{
    if (FQuiet)
        return;
    QByteArray Out(">");
    for (int I = 0; I < Count; ++I) {
        if (Args[I].IsNull)
            Out.append(" NULL");
        else if (I == 0)
            Out.append(' ').append(Args[I].Raw);
        else
            Out.append(' ').append(quoteWide(Args[I].Wide));
    }
    Out.append('\n');
    print(Out);
}

void ProbeInterpreter::opPut(const Arg &Data, bool Utf16)
{
    QByteArray Bytes = Data.Bytes;
    if (Utf16) {
        Bytes.resize(Data.Wide.size() * 2);
        for (qsizetype I = 0; I < Data.Wide.size(); ++I) {
            const char16_t C = Data.Wide[I].unicode();
            Bytes[2 * I] = static_cast<char>(C & 0xFF);
            Bytes[2 * I + 1] = static_cast<char>(C >> 8);
        }
    }
    QFile F(FFile);
    if (!F.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        print("  put failed " + openErrorText(FFile) + '\n');
        return;
    }
    const qint64 Wrote = F.write(Bytes);
    F.close();
    if (!FQuiet)
        print("  wrote " + QByteArray::number(Wrote < 0 ? 0 : Wrote) + " bytes\n");
}

void ProbeInterpreter::opDump(bool Hex)
{
    QFile F(FFile);
    if (QFileInfo(FFile).isDir() || !F.open(QIODevice::ReadOnly)) {
        print("  file: absent " + openErrorText(FFile) + '\n');
        return;
    }
    const QByteArray Data = F.readAll();
    QByteArray Out = "  file: " + QByteArray::number(Data.size()) + " bytes\n";
    char Buf[32];
    if (Hex) {
        for (qsizetype I = 0; I < Data.size(); I += 16) {
            std::snprintf(Buf, sizeof Buf, "  %08lx ", static_cast<unsigned long>(I));
            Out.append(Buf);
            for (qsizetype J = I; J < I + 16 && J < Data.size(); ++J) {
                std::snprintf(Buf, sizeof Buf, " %02x", static_cast<unsigned char>(Data[J]));
                Out.append(Buf);
            }
            Out.append('\n');
        }
        print(Out);
        return;
    }
    qsizetype I = 0;
    while (I < Data.size()) {
        Out.append("  |");
        while (I < Data.size()) {
            const auto C = static_cast<unsigned char>(Data[I++]);
            if (C == '\n') {
                Out.append("\\n");
                break;
            }
            if (C == '\r') {
                Out.append("\\r");
            } else if (C == '\t') {
                Out.append("\\t");
            } else if (C == '\\') {
                Out.append("\\\\");
            } else if (C < 0x20 || C >= 0x7F) {
                std::snprintf(Buf, sizeof Buf, "\\x%02X", unsigned{C});
                Out.append(Buf);
            } else {
                Out.append(static_cast<char>(C));
            }
        }
        Out.append("|\n");
    }
    print(Out);
}

void ProbeInterpreter::opReadAll(const QString &Section)
{
    try {
        TIniFile Ini(FFile);
        QStringList Lines;
        Ini.ReadSectionValues(Section, Lines);
        unsigned long Chars = 0;
        std::uint32_t Sum = 0; // 32 bits, as unsigned long is on Windows
        for (const QString &Line : Lines) {
            const qsizetype Eq = Line.indexOf(u'=');
            const QStringView Value = Eq < 0 ? QStringView() : QStringView(Line).mid(Eq + 1);
            Chars += static_cast<unsigned long>(Value.size());
            for (const QChar C : Value)
                Sum = Sum * 31u + C.unicode();
        }
        char Buf[96];
        std::snprintf(Buf, sizeof Buf, "  keys=%lu valuechars=%lu checksum=%08lx\n",
                      static_cast<unsigned long>(Lines.size()), Chars, static_cast<unsigned long>(Sum));
        print(Buf);
    } catch (const Exception &E) {
        printError(E.Message());
    } catch (const std::exception &E) {
        printError(QString::fromUtf8(E.what()));
    }
}

void ProbeInterpreter::opWriteAll(const QString &Section, const QString &Prefix)
{
    unsigned long Writes = 0;
    unsigned long Failures = 0;
    QString Failure;
    try {
        TIniFile Ini(FFile);
        QStringList Keys;
        Ini.ReadSection(Section, Keys);
        for (const QString &Key : Keys) {
            try {
                Ini.WriteString(Section, Key, Prefix + QString::number(Writes));
            } catch (const Exception &E) {
                ++Failures;
                if (Failure.isEmpty())
                    Failure = E.Message();
            }
            ++Writes;
        }
        try {
            Ini.UpdateFile();
        } catch (const Exception &E) {
            // Nothing reached the disk: every write of the operation is lost.
            Failures = Writes;
            Failure = E.Message();
        }
    } catch (const Exception &E) {
        Failure = E.Message();
    } catch (const std::exception &E) {
        Failure = QString::fromUtf8(E.what());
    }
    char Buf[64];
    std::snprintf(Buf, sizeof Buf, "  writes=%lu failures=%lu\n", Writes, Failures);
    print(Buf);
    if (!Failure.isEmpty())
        printError(Failure);
}

bool ProbeInterpreter::runLine(const QByteArray &Line, int LineNo)
{
    Arg Args[MaxArgs];
    int Argc = 0;
    const char *P = Line.constData();
    while (*P && Argc < MaxArgs) {
        while (*P == ' ' || *P == '\t')
            ++P;
        if (!*P)
            break;
        Arg &A = Args[Argc];
        const char *Start = nullptr;
        const char *End = nullptr;
        if (*P == '"') {
            Start = ++P;
            while (*P && *P != '"') {
                if (*P == '\\' && P[1])
                    ++P;
                ++P;
            }
            End = P;
            if (*P == '"')
                ++P;
        } else {
            Start = P;
            while (*P && *P != ' ' && *P != '\t')
                ++P;
            End = P;
            A.IsNull = End - Start == 4 && std::strncmp(Start, "NULL", 4) == 0;
        }
        A.Raw = QByteArray(Start, End - Start);
        if (!A.IsNull)
            decodeEscapes(Start, End, A.Wide, A.Bytes);
        ++Argc;
    }
    if (Argc == 0)
        return true;
    const QByteArray Op = Args[0].Raw;
    if (Op.startsWith('#'))
        return true;

    auto usage = [&](const char *What) {
        std::fprintf(stderr, "line %d: %s\n", LineNo, What);
        return false;
    };
    auto text = [&](int I, const QString &Default = QString()) {
        return I < Argc ? Args[I].text() : Default;
    };

    if (Op == "file") {
        if (Argc < 2 || Args[1].IsNull)
            return usage("file PATH");
        FFile = untilNul(Args[1].Wide).toString();
        if (!FQuiet)
            print("> file " + quoteWide(FFile) + '\n');
        return true;
    }
    if (Op == "sibling") {
        if (Argc < 2 || Args[1].IsNull)
            return usage("sibling NAME (after file)");
        // Windows separators in NAME become ours, so scripts written for the oracle work.
        const QStringView Name = untilNul(Args[1].Wide);
        FFile = FBase + Name.toString().replace(u'\\', u'/');
        if (!FQuiet)
            print("> sibling " + quoteWide(Name) + '\n');
        return true;
    }
    if (Op == "echo") {
        QByteArray Out("#");
        for (int I = 1; I < Argc; ++I)
            Out.append(' ').append(Args[I].Raw);
        print(Out + '\n');
        return true;
    }
    if (Op == "quiet") {
        FQuiet = Argc > 1 && std::atoi(Args[1].Raw.constData()) != 0;
        return true;
    }
    if (Op == "timer") {
        if (Argc > 1 && Args[1].Raw == "start") {
            FTimer.restart();
        } else {
            char Buf[64];
            std::snprintf(Buf, sizeof Buf, ": %.1f ms\n",
                          static_cast<double>(FTimer.nsecsElapsed()) / 1e6);
            print("timer " + (Argc > 2 ? Args[2].Raw : QByteArray()) + Buf);
        }
        return true;
    }

    static const char *const Unsupported[] = {"delkey", "section", "secnames", "writesection",
                                              "flush", "sleep", "info"};
    for (const char *U : Unsupported) {
        if (Op == U) {
            echo(Args, Argc);
            print("  unsupported\n");
            return true;
        }
    }

    echo(Args, Argc);

    auto guarded = [&](auto &&Body) {
        try {
            Body();
        } catch (const Exception &E) {
            printError(E.Message());
        } catch (const std::exception &E) {
            printError(QString::fromUtf8(E.what()));
        }
    };

    if (Op == "put" || Op == "put16") {
        if (Argc < 2)
            return usage("put DATA");
        opPut(Args[1], Op == "put16");
    } else if (Op == "rm") {
        QFile F(FFile);
        if (F.remove())
            print("  ok\n");
        else
            printError(F.errorString());
    } else if (Op == "attr") {
        QFile F(FFile);
        const bool ReadOnly = Argc > 1 && Args[1].Raw == "readonly";
        QFileDevice::Permissions Perm = F.permissions();
        if (ReadOnly)
            Perm &= ~(QFileDevice::WriteOwner | QFileDevice::WriteUser | QFileDevice::WriteGroup
                      | QFileDevice::WriteOther);
        else
            Perm |= QFileDevice::WriteOwner | QFileDevice::WriteUser;
        if (QFileInfo::exists(FFile) && F.setPermissions(Perm))
            print("  ok\n");
        else
            printError(F.errorString().isEmpty() ? u"No such file"_s : F.errorString());
    } else if (Op == "sections") {
        guarded([&] {
            TIniFile Ini(FFile);
            QStringList Items;
            Ini.ReadSections(Items);
            print("  ok\n");
            if (!FQuiet)
                print(itemsLine(Items));
        });
    } else if (Op == "keys") {
        if (Argc < 2)
            return usage("keys SECTION [SIZE]");
        guarded([&] {
            TIniFile Ini(FFile);
            QStringList Items;
            Ini.ReadSection(text(1), Items);
            print("  ok\n");
            if (!FQuiet)
                print(itemsLine(Items));
        });
    } else if (Op == "get") {
        if (Argc < 3)
            return usage("get SECTION KEY [DEFAULT] [SIZE]");
        guarded([&] {
            TIniFile Ini(FFile);
            const QString Value = Ini.ReadString(text(1), text(2), text(3, u""_s));
            print("  value=" + quoteWide(Value) + '\n');
        });
    } else if (Op == "set" || Op == "erase") {
        const bool Set = Op == "set";
        if (Set && Argc < 4)
            return usage("set SECTION KEY VALUE");
        if (!Set && Argc < 2)
            return usage("erase SECTION");
        // A NULL key or value asks Windows to delete; TIniFile has no such write.
        if (Set && (Args[2].IsNull || Args[3].IsNull)) {
            print("  unsupported\n");
            return true;
        }
        guarded([&] {
            TIniFile Ini(FFile);
            if (Set)
                Ini.WriteString(text(1), text(2), text(3));
            else
                Ini.EraseSection(text(1));
            Ini.UpdateFile();
            if (!FQuiet)
                print("  ok\n");
        });
    } else if (Op == "dump" || Op == "hex") {
        opDump(Op == "hex");
    } else if (Op == "readall") {
        if (Argc < 2)
            return usage("readall SECTION");
        opReadAll(text(1));
    } else if (Op == "writeall") {
        if (Argc < 2)
            return usage("writeall SECTION PREFIX");
        opWriteAll(text(1), Argc > 2 ? text(2) : u"v"_s);
    } else {
        std::fprintf(stderr, "line %d: unknown operation '%s'\n", LineNo, Op.constData());
        return false;
    }
    return true;
}

} // namespace kestrane::probe
