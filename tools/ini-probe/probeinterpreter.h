// ProbeInterpreter: runs an operation script against TIniFile and prints the results
// in the same text form as the Wine profile oracle, so the two outputs can be compared
// line by line.
//
//     QBuffer Out;  Out.open(QIODevice::WriteOnly);
//     ProbeInterpreter Probe(u"/tmp/x/test.ini"_s, Out);
//     int Status = Probe.Run(ScriptBytes);   // 0; 1 when a line failed; 2 malformed
//
// Each script line is one operation on its own TIniFile (construct, call, UpdateFile()
// for writes, destroy), except readall and writeall, which run a whole section on one
// TIniFile as the editor's section click and Save do. Buffer sizes of the oracle do
// not apply and are ignored; results print "ok" or "error: <message>" where the
// oracle prints its return value and error code. The reason of a failure (disk full,
// lock timeout, link loop...) that the file layer logs goes to stderr as
// "line N: <reason>". rawset is an unlocked read-modify-write, the control of the
// concurrency tests. "quiet 1", for timing, prints only what costs nothing to print:
// no names, the length of a value got, no checksum of readall.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <functional>

class QIODevice;

namespace kestrane::probe {

class ProbeInterpreter {
public:
    // IniFile is the file the operations act on; "sibling" names resolve in its folder.
    ProbeInterpreter(const QString &IniFile, QIODevice &Out);

    // Runs every line of Script. Returns 0; 1 when an operation failed (printed an
    // error); 2 when a line is malformed (the message goes to stderr and the run stops
    // there, as the oracle does).
    int Run(const QByteArray &Script);

private:
    struct Arg;
    struct Call;
    struct Operation;
    static const Operation *findOperation(const QByteArray &Name);
    int runScript(const QByteArray &Script);
    bool runLine(const QByteArray &Line, int LineNo);
    void guarded(const std::function<void()> &Body);
    bool opFile(const Call &C);
    bool opSibling(const Call &C);
    bool opEcho(const Call &C);
    bool opQuiet(const Call &C);
    bool opTimer(const Call &C);
    bool opUnsupported(const Call &C);
    bool opPut8(const Call &C);
    bool opPut16(const Call &C);
    bool opRemove(const Call &C);
    bool opAttr(const Call &C);
    bool opSections(const Call &C);
    bool opKeys(const Call &C);
    bool opGet(const Call &C);
    bool opSet(const Call &C);
    bool opErase(const Call &C);
    bool opDelKey(const Call &C);
    bool opDumpText(const Call &C);
    bool opDumpHex(const Call &C);
    bool opReadAllLine(const Call &C);
    bool opWriteAllLine(const Call &C);
    bool opRawSet(const Call &C);
    void echo(const Arg *Args, int Count);
    void print(const QByteArray &Text);
    void printError(const QString &Message);
    void opPut(const Arg &Data, bool Utf16);
    void opDump(bool Hex);
    void opReadAll(const QString &Section);
    void opWriteAll(const QString &Section, const QString &Prefix);

    QString FFile;
    QString FBase;
    QIODevice &FOut;
    bool FQuiet = false;
    QElapsedTimer FTimer;
    bool FLineFailed = false; // the current line printed an error
    bool FFailed = false; // some line did
};

} // namespace kestrane::probe
