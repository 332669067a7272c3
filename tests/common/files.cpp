/*
 * Implements whole-file reads and writes, sorted folder listings, generated INI bytes, and checks
 * run as the user nobody in a forked child. asNobody forks, drops groups, group and user in the
 * child, runs Check there, and reads the result back from the exit status through waitFor. The
 * folder overload first makes a cache folder that nobody owns and points XDG_CACHE_HOME at it only
 * inside the child.
 */
#include "tests/common/files.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kestrane::testing {

bool writeFile(const QString &Path, const QByteArray &Bytes)
{
    QFile file(Path);
    // A short write fails, and the flush pushes buffered bytes out before success is reported.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(Bytes) == Bytes.size() && file.flush();
}

QByteArray readFile(const QString &Path)
{
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList entries(const QString &Folder)
{
    QStringList names = QDir(Folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

QByteArray iniOf(int Keys, const QByteArray &Value)
{
    QByteArray out = "[s]\nk=" + Value + "\n";
    for (int i = 0; i < Keys; ++i)
        out += "key" + QByteArray::number(i) + "=value of some length " + QByteArray::number(i) + "\n";
    return out;
}

QByteArray withValue(const QByteArray &Old, const QByteArray &Value)
{
    // The search starts at 4, past "[s]\n", so it finds the newline that ends the k= line: for
    // "[s]\nk=v\nkey0=…" it finds 7, giving "[s]\nk=" + Value + "\nkey0=…".
    return "[s]\nk=" + Value + Old.mid(Old.indexOf('\n', 4));
}

bool isRoot()
{
    return ::geteuid() == 0;
}

int waitFor(pid_t Pid)
{
    int status = 0;
    // Retries only when a signal interrupted the wait; any other error leaves status 0.
    while (::waitpid(Pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

bool asNobody(const std::function<bool()> &Check)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    // The child ends with _exit, so the parent's atexit handlers and static destructors never run
    // twice.
    if (pid == 0) {
        // Groups and group go before the user, since once the user is nobody they can no longer be
        // changed; exit 2 marks a failed drop, and the parent reads it as false.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(2);
        ::_exit(Check() ? 0 : 1);
    }
    const int status = waitFor(pid);
    // A child killed by a signal counts as false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool asNobody(const QString &Folder, const std::function<bool()> &Check)
{
    const QByteArray cache = QFile::encodeName(Folder + u"/nobody-cache"_s);
    // mkdir fails on an existing folder, so each Folder serves one call.
    if (::mkdir(cache.constData(), 0700) != 0 || ::chown(cache.constData(), kNobody, kNobody) != 0)
        return false;
    return asNobody([&] {
        ::setenv("XDG_CACHE_HOME", cache.constData(), 1);
        return Check();
    });
}

} // namespace kestrane::testing
