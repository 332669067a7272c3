// The outcome of one file operation of the INI file layer: Ok, or what failed and why.
// The reasons also go to the logging category kestrane.ini.
#pragma once

#include <QLoggingCategory>
#include <QString>

namespace kestrane::ini {

Q_DECLARE_LOGGING_CATEGORY(lcIniFile)

enum class FileStatus {
    Ok,
    ReadFailed, // the file exists but could not be read
    TooLarge, // the file does not fit in memory
    LinkLoop, // the path is a loop of symbolic links: no file can be reached
    ChangedWhileRead, // another program kept changing it while it was read
    Incomplete, // an in-place save of it was interrupted and only its owner can finish it
    WriteFailed, // nothing was changed on disk
    LockTimeout, // another writer held the file too long; nothing was changed on disk
    CreatedMeanwhile, // a new file appeared at the path while it was saved; retry
    ChangedMeanwhile, // a program that takes no lock changed the file while it was saved; retry
};

// Detail names the failed call and what it was for ("fsync of the folder: Input/output
// error"), or gives our own reason ("lock timeout: ...").
struct FileResult {
    FileStatus status = FileStatus::Ok;
    QString detail;

    [[nodiscard]] bool ok() const noexcept { return status == FileStatus::Ok; }
    [[nodiscard]] static FileResult failure(FileStatus Status, QString Detail) { return {Status, std::move(Detail)}; }
};

} // namespace kestrane::ini
