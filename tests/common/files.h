// What the tests that check the bytes on disk share: whole-file reads and writes, the
// names in a folder, generated INI files, child processes and a check run as another
// user. Qt Core only.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <sys/types.h>

namespace kestrane::testing {

// Replaces the file at Path with Bytes; false when it cannot be written whole.
bool writeFile(const QString &Path, const QByteArray &Bytes);

// The bytes of the file at Path; empty when it cannot be read. Where "no file" must be
// told from "an empty file", check QFileInfo::exists as well.
[[nodiscard]] QByteArray readFile(const QString &Path);

// Every name in Folder, hidden ones too, sorted.
[[nodiscard]] QStringList entries(const QString &Folder);

// An INI file of [s] k=Value and Keys more keys: about 33 bytes a key.
[[nodiscard]] QByteArray iniOf(int Keys, const QByteArray &Value = "v");

// The bytes a file of iniOf() holds once k is set to Value.
[[nodiscard]] QByteArray withValue(const QByteArray &Old, const QByteArray &Value);

// Whether this process runs as root (the tests that mount, or act as another user).
[[nodiscard]] bool isRoot();

// Waits for the child Pid to end; its wait status.
int waitFor(pid_t Pid);

// The user and group id of nobody.
inline constexpr uid_t kNobody = 65534;

// Runs Check in a child process as the user nobody, without root's groups (root
// ignores file permissions); true when Check returned true there. Needs root.
[[nodiscard]] bool asNobody(const std::function<bool()> &Check);

// The same, with a cache folder of nobody's own made under Folder, so that journals go
// there.
[[nodiscard]] bool asNobody(const QString &Folder, const std::function<bool()> &Check);

} // namespace kestrane::testing
