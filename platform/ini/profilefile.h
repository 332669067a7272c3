// An INI file on disk: read once, written once, atomically.
#pragma once

#include "platform/ini/profileencoding.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <functional>
#include <memory>

namespace kestrane::ini {

// The bytes of a file as it was read: its byte-order mark, the ASCII-compatible
// body the engine parses (the mapped file itself where it can be), and for UTF-16
// files an odd last byte that is not text.
struct FileContent {
    FileContent() = default;
    FileContent(const FileContent &) = delete;
    FileContent &operator=(const FileContent &) = delete;

    bool exists = false; // a regular file stood at the path
    FileEncoding encoding = FileEncoding::Utf8;
    const char *body = nullptr;
    qsizetype bodySize = 0;
    QByteArray mark, oddByte;

    std::unique_ptr<QFile> mapped; // owns the mapping the body may point into
    QByteArray owned;              // the body, when it is not the mapped bytes
};

using ByteSink = std::function<bool(const char *Data, qsizetype Size)>;
// Streams the new body into the sink; false when the sink refused.
using BodyProducer = std::function<bool(const ByteSink &Out)>;

// Reads Path into Content. A path where no regular file stands (nothing, a folder,
// a FIFO, a device) reads as an empty, non-existent file and never blocks. Returns
// false, with the reason in Error, when a file exists but cannot be read.
bool readProfileFile(const QString &Path, FileContent &Content, QString *Error);

// True when Path can be written: an existing regular file with write permission (a
// file without any write permission bit counts as read-only, also for root), or a
// new file in an existing, writable folder.
bool canWriteProfileFile(const QString &Path, QString *Error);

// Replaces the file at Path (a link is followed to its target) with the body the
// producer streams, in Original's encoding and behind its mark: into a temporary
// file in the same folder, flushed to disk, then renamed over the old one, with the
// old mode (and owner, where we may set it). Where the folder cannot be written but
// the file can, the file is rewritten in place. On failure the old file is whole
// and Error says why.
bool writeProfileFile(const QString &Path, const FileContent &Original,
                      const BodyProducer &Producer, QString *Error);

// For tests: called with the number of bytes written so far after each block that
// reaches the new file; returning false makes the write fail there.
void setWriteProbeForTesting(std::function<bool(qint64)> Probe);

} // namespace kestrane::ini
