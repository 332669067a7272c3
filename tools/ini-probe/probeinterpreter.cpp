#include "tools/ini-probe/probeinterpreter.h"

#include "platform/base/exceptions.h"
#include "platform/ini/profiledocument.h"
#include "platform/ini/profilefile.h"
#include "platform/ini/profilesession.h"
#include "platform/ini/tinifile.h"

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

namespace {

// The reasons the file layer logs for a failure, collected while a line runs.
QStringList &lineReasons()
{
    static QStringList reasons;
    return reasons;
}

QtMessageHandler &previousHandler()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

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
    : FFile(IniFile), FOut(Out)
{
    const qsizetype Slash = IniFile.lastIndexOf(u'/');
    FBase = Slash < 0 ? QString() : IniFile.left(Slash + 1);
    FTimer.start();
}

int ProbeInterpreter::Run(const QByteArray &Script)
{
    previousHandler() = qInstallMessageHandler(collectReason);
    const int Status = runScript(Script);
    qInstallMessageHandler(previousHandler());
    return Status;
}

int ProbeInterpreter::runScript(const QByteArray &Script)
{
    FFailed = false;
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
    return FFailed ? 1 : 0;
}

void ProbeInterpreter::print(const QByteArray &Text)
{
    FOut.write(Text);
}

void ProbeInterpreter::printError(const QString &Message)
{
    FLineFailed = true;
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
        FLineFailed = true;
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
            if (FQuiet) // timing: the sum would cost more than the read of a huge value
                continue;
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

// The script's words, split and decoded; the handlers' view of one line.
struct ProbeInterpreter::Call {
    const Arg *Args;
    int Argc;

    [[nodiscard]] QString text(int I, const QString &Default = QString()) const
    {
        return I < Argc ? Args[I].text() : Default;
    }
};


// One operation of the script language: its name, the words it needs at least (the
// name included), its usage for a malformed line, whether the line is echoed first,
// and the handler (false: the line is malformed).
struct ProbeInterpreter::Operation {
    const char *Name;
    int MinArgs;
    const char *Usage;
    bool Echo;
    bool (ProbeInterpreter::*Handler)(const Call &C);
};

const ProbeInterpreter::Operation *ProbeInterpreter::findOperation(const QByteArray &Name)
{
    static const Operation Table[] = {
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
    for (const Operation &Op : Table)
        if (Name == Op.Name)
            return &Op;
    return nullptr;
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
    const QByteArray Name = Args[0].Raw;
    if (Name.startsWith('#'))
        return true;
    const Operation *Op = findOperation(Name);
    if (!Op) {
        std::fprintf(stderr, "line %d: unknown operation '%s'\n", LineNo, Name.constData());
        return false;
    }
    const Call C{Args, Argc};
    // file and sibling need a real path; the other operations only enough words.
    const bool PathMissing = (Op->Handler == &ProbeInterpreter::opFile
                              || Op->Handler == &ProbeInterpreter::opSibling)
                             && Argc > 1 && Args[1].IsNull;
    if (Argc < Op->MinArgs || PathMissing) {
        std::fprintf(stderr, "line %d: %s\n", LineNo, Op->Usage);
        return false;
    }
    if (Op->Echo)
        echo(Args, Argc);
    lineReasons().clear();
    FLineFailed = false;
    const bool WellFormed = (this->*(Op->Handler))(C);
    if (FLineFailed) {
        FFailed = true;
        // The message printed stays the fixed text; the reason goes to stderr.
        for (const QString &Reason : std::as_const(lineReasons()))
            std::fprintf(stderr, "line %d: %s\n", LineNo, qPrintable(Reason));
    }
    return WellFormed;
}

bool ProbeInterpreter::opFile(const Call &C)
{
    FFile = untilNul(C.Args[1].Wide).toString();
    if (!FQuiet)
        print("> file " + quoteWide(FFile) + '\n');
    return true;
}

bool ProbeInterpreter::opSibling(const Call &C)
{
    // Windows separators in NAME become ours, so scripts written for the oracle work.
    const QStringView Name = untilNul(C.Args[1].Wide);
    FFile = FBase + Name.toString().replace(u'\\', u'/');
    if (!FQuiet)
        print("> sibling " + quoteWide(Name) + '\n');
    return true;
}

bool ProbeInterpreter::opEcho(const Call &C)
{
    QByteArray Out("#");
    for (int I = 1; I < C.Argc; ++I)
        Out.append(' ').append(C.Args[I].Raw);
    print(Out + '\n');
    return true;
}

bool ProbeInterpreter::opQuiet(const Call &C)
{
    FQuiet = C.Argc > 1 && std::atoi(C.Args[1].Raw.constData()) != 0;
    return true;
}

bool ProbeInterpreter::opTimer(const Call &C)
{
    if (C.Argc > 1 && C.Args[1].Raw == "start") {
        FTimer.restart();
    } else {
        char Buf[64];
        std::snprintf(Buf, sizeof Buf, ": %.1f ms\n", static_cast<double>(FTimer.nsecsElapsed()) / 1e6);
        print("timer " + (C.Argc > 2 ? C.Args[2].Raw : QByteArray()) + Buf);
    }
    return true;
}

bool ProbeInterpreter::opUnsupported(const Call &)
{
    print("  unsupported\n");
    return true;
}

bool ProbeInterpreter::opPut8(const Call &C)
{
    opPut(C.Args[1], false);
    return true;
}

bool ProbeInterpreter::opPut16(const Call &C)
{
    opPut(C.Args[1], true);
    return true;
}

bool ProbeInterpreter::opRemove(const Call &)
{
    QFile F(FFile);
    if (F.remove())
        print("  ok\n");
    else
        printError(F.errorString());
    return true;
}

bool ProbeInterpreter::opAttr(const Call &C)
{
    QFile F(FFile);
    const bool ReadOnly = C.Argc > 1 && C.Args[1].Raw == "readonly";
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
    return true;
}

void ProbeInterpreter::guarded(const std::function<void()> &Body)
{
    try {
        Body();
    } catch (const Exception &E) {
        printError(E.Message());
    } catch (const std::exception &E) {
        printError(QString::fromUtf8(E.what()));
    }
}

bool ProbeInterpreter::opSections(const Call &)
{
    guarded([&] {
        TIniFile Ini(FFile);
        QStringList Items;
        Ini.ReadSections(Items);
        print("  ok\n");
        if (!FQuiet)
            print(itemsLine(Items));
    });
    return true;
}

bool ProbeInterpreter::opKeys(const Call &C)
{
    guarded([&] {
        TIniFile Ini(FFile);
        QStringList Items;
        Ini.ReadSection(C.text(1), Items);
        print("  ok\n");
        if (!FQuiet)
            print(itemsLine(Items));
    });
    return true;
}

bool ProbeInterpreter::opGet(const Call &C)
{
    guarded([&] {
        TIniFile Ini(FFile);
        const QString Value = Ini.ReadString(C.text(1), C.text(2), C.text(3, u""_s));
        // Quiet (for timing) gives the length only: quoting a huge value costs more
        // than reading it.
        if (FQuiet)
            print("  value of " + QByteArray::number(Value.size()) + " characters\n");
        else
            print("  value=" + quoteWide(Value) + '\n');
    });
    return true;
}

bool ProbeInterpreter::opSet(const Call &C)
{
    // A NULL value deletes the key; a NULL key (erase) has its own operation here.
    if (C.Args[2].IsNull) {
        print("  unsupported\n");
        return true;
    }
    if (C.Args[3].IsNull)
        return opDelKey(C);
    guarded([&] {
        TIniFile Ini(FFile);
        Ini.WriteString(C.text(1), C.text(2), C.text(3));
        Ini.UpdateFile();
        if (!FQuiet)
            print("  ok\n");
    });
    return true;
}

bool ProbeInterpreter::opDelKey(const Call &C)
{
    guarded([&] {
        kestrane::ini::ProfileSession Session(FFile);
        (void)Session.editKeyLine(kestrane::ini::KeyLineEdit::Delete, C.text(1), C.text(2));
        Session.save();
        if (!FQuiet)
            print("  ok\n");
    });
    return true;
}

bool ProbeInterpreter::opErase(const Call &C)
{
    guarded([&] {
        TIniFile Ini(FFile);
        Ini.EraseSection(C.text(1));
        Ini.UpdateFile();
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
    opWriteAll(C.text(1), C.Argc > 2 ? C.text(2) : u"v"_s);
    return true;
}

bool ProbeInterpreter::opRawSet(const Call &C)
{
    // The control of the concurrency tests: a read-modify-write that takes no lock and
    // never looks again, replacing the file by rename, as unlocked writers do.
    guarded([&] {
        ini::FileContent Content;
        if (const ini::FileResult R = ini::readProfileFile(QFileInfo(FFile).absoluteFilePath(), Content); !R.ok())
            throw EIniFileException(u"Unable to read "_s + FFile + u": "_s + R.detail);
        ini::ProfileDocument Doc(Content.body, Content.bodySize, ini::bodyCodec(Content.encoding));
        if (Doc.writeString(C.text(1), C.text(2), C.text(3)) != ini::EditStatus::Ok)
            throw EIniFileException(u"rawset: refused"_s);
        QByteArray Bytes = Content.mark;
        ini::ByteArrayTarget Out(Bytes);
        Doc.serialize(Out);
        QSaveFile F(FFile);
        if (!F.open(QIODevice::WriteOnly) || F.write(Bytes) != Bytes.size() || !F.commit())
            throw EIniFileException(u"Unable to write to "_s + FFile);
        if (!FQuiet)
            print("  ok\n");
    });
    return true;
}

} // namespace kestrane::probe
