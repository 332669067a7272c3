// ProbeInterpreter: runs an operation script against TIniFile and prints the results
// in the same text form as the Wine profile oracle, so the two outputs can be compared
// line by line.
//
//     QBuffer Out;  Out.open(QIODevice::WriteOnly);
//     ProbeInterpreter Probe(u"/tmp/x/test.ini"_s, Out);
//     int Status = Probe.Run(ScriptBytes);   // 0, or 2 for a malformed script
//
// Each script line is one operation on its own TIniFile (construct, call, UpdateFile()
// for writes, destroy), except readall and writeall, which run a whole section on one
// TIniFile as the editor's section click and Save do. Buffer sizes of the oracle do
// not apply and are ignored; results print "ok" or "error: <message>" where the
// oracle prints its return value and error code.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

class QIODevice;

namespace kestrane::probe {

class ProbeInterpreter {
public:
    // IniFile is the file the operations act on; "sibling" names resolve in its folder.
    ProbeInterpreter(const QString &IniFile, QIODevice &Out);

    // Runs every line of Script. Returns 0, or 2 when a line is malformed (the message
    // goes to stderr and the run stops there, as the oracle does).
    int Run(const QByteArray &Script);

private:
    struct Arg;
    bool runLine(const QByteArray &Line, int LineNo);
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
};

} // namespace kestrane::probe
