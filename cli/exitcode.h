// What a run of kestrane-ini ends with: its exit code, and the one line a failure
// prints on standard error.
#pragma once

#include <QString>

namespace kestrane::cli {

enum class ExitCode : int {
    Ok = 0, // done, or found
    Unchanged = 1, // done, nothing changed (--unchanged-code); diff: the files differ
    Usage = 2, // bad arguments, or a name or value the rules refuse
    NoSection = 3, // the section is missing
    NoKey = 4, // the key is missing
    Unreadable = 5, // the file cannot be read, or is not text we can write
    Unencodable = 6, // a value the file's encoding cannot hold
    LockTimeout = 7, // another writer held the lock too long
    WriteFailed = 8, // the save failed; nothing changed on disk
    TooLarge = 9, // the file does not fit in memory
};

// A run that stops: printed as "kestrane-ini: FILE: reason" (or without FILE when
// the fault is not one file's).
struct Failure {
    ExitCode code;
    QString file;
    QString reason;
};

} // namespace kestrane::cli
