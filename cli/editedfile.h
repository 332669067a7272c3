// One file of a kestrane-ini run: its reads and edits in one session of the engine,
// written by one save (or, for standard input, to standard output), with --dry-run and
// --diff; the copies a verb reaches; the engine's failures made Failure of the file.
#pragma once

#include "cli/bytediff.h"
#include "cli/commandline.h"
#include "cli/enginefailure.h"
#include "cli/output.h"
#include "ini/format/bytescan.h"
#include "ini/format/profilerules.h"
#include "ini/session/profilesession.h"

#include <QString>

#include <algorithm>
#include <chrono>

namespace kestrane::cli {

// The copies Reach names, the first where it names none.
[[nodiscard]] ini::Copy copyOf(const Reach &R);
// What a call on Section needs: a later copy is found among all the file's headers.
[[nodiscard]] ini::CallNeeds needsFor(const QString &Section, qsizetype SectionCopy);
// The reasons of a missing section or key (copy 1: the first, named as such).
[[nodiscard]] QString noSection(const QString &Section, qsizetype Copy);
[[nodiscard]] QString noKey(const QString &Key, qsizetype Copy, const QString &Section,
                            const QString &Kind = QStringLiteral("key"));

// One file: its reads and edits in one session, written by one save. Failures become
// Failure with the file's name.
class EditedFile {
public:
    // File as the user named it; Path where it is read, when it is not File (standard
    // input kept in a temporary file), which is then never saved: its edited bytes go
    // to Out instead.
    EditedFile(const QString &File, const Options &Options, const QString &Path = {})
        : FFile(File)
        , FOptions(Options)
        , FSession(Path.isEmpty() ? File : Path)
        , FToOutput(!Path.isEmpty())
    {
        // A folder, FIFO or device is refused at once, never read (nor waited on).
        FSession.setRefusesOtherFiles(true);
        // New lines and comment marks as the file writes its own (or the mark asked for).
        FSession.setLineRules({.style = ini::LineStyle::FileDialect,
                               .commentMark = Options.commentMark,
                               .inlineComments = Options.inlineComments,
                               .eraseToNextHeader = Options.withTrailingLines});
        if (Options.lockTimeout)
            FSession.setLockTimeout(std::chrono::milliseconds(qint64(*Options.lockTimeout * 1000)));
    }

    [[nodiscard]] const QString &file() const noexcept { return FFile; }
    // Whether a save wrote this file's edits.
    [[nodiscard]] bool saved() const noexcept { return FSaved && FChanged; }

    template <class Call>
    decltype(auto) read(const ini::CallNeeds &Needs, Call &&C)
    {
        return guarded(FFile, ExitCode::Unreadable, [&]() -> decltype(auto) { return FSession.run(Needs, C); });
    }

    // Raises Unreadable when no file stands at the path, unless this run's own edits
    // create it. Asked only once a call found nothing: a read for one section then
    // stays one (a file of millions of sections is scanned for that section alone).
    void needFile()
    {
        if (!FSession.isModified() && !existed())
            throw Failure{ExitCode::Unreadable, FFile, QStringLiteral("no such file")};
    }

    // Raises NoSection when the file lacks Section as a call that names it How finds it
    // (Unreadable when there is no file).
    void needSection(const QString &Section, ini::ProfileDocument::Naming How = ini::ProfileDocument::Naming::ForKeys,
                     qsizetype Copy = 1)
    {
        if (!hasSection(Section, How, Copy))
            missing(ExitCode::NoSection, noSection(Section, Copy));
    }

    [[nodiscard]] bool hasSection(const QString &Section, ini::ProfileDocument::Naming How, qsizetype Copy)
    {
        ini::CallNeeds needs = needsFor(Section, Copy);
        needs.decodesText = !ini::isAsciiText(Section);
        return read(needs, [&](ini::ProfileDocument &D) { return D.hasSection(Section, How, Copy); });
    }

    // Raises Code for what the file lacks, or Unreadable when there is no file.
    [[noreturn]] void missing(ExitCode Code, const QString &Reason)
    {
        needFile();
        throw Failure{Code, FFile, Reason};
    }

    [[nodiscard]] ini::DocumentOutline outline(const ini::OutlineScope &Scope)
    {
        return read(ini::CallNeeds{}, [&](ini::ProfileDocument &D) { return D.outline(Scope); });
    }

    [[nodiscard]] ini::DocumentOutline duplicates()
    {
        return read(ini::CallNeeds{}, [](ini::ProfileDocument &D) { return D.duplicates(); });
    }

    // The keys diff and apply compare and set (a file without sections must be there).
    [[nodiscard]] ini::KeyTable keyTable()
    {
        ini::KeyTable table = read(ini::CallNeeds{}, [](ini::ProfileDocument &D) { return D.keyTable(); });
        if (table.sections.size() == 1)
            needFile();
        return table;
    }

    // Sets the copy R names of Key, written so that it reads back as Value: in the
    // quote Quote, else in the one its present value stands in, else as the rule needs
    // (ini::storedValue).
    void set(const QString &Section, const QString &Key, const QString &Value, const Reach &R, QChar Quote = {})
    {
        const ini::Copy copy = copyOf(R);
        if (copy.section > 1)
            needSection(Section, ini::ProfileDocument::Naming::ForKeys, copy.section);
        const auto [now, present] = read(needsFor(Section, copy.section), [&](ini::ProfileDocument &D) {
            return std::pair{D.value(Section, Key, copy), D.valueQuote(Section, Key, copy)};
        });
        if (copy.key > 1 && !now)
            missing(ExitCode::NoKey, noKey(Key, copy.key, Section));
        if (now == Value)
            return; // reads as Value already: the line stays as it is, quotes and all
        if (Quote.isNull() && present)
            Quote = QChar::fromLatin1(*present);
        const std::optional<QString> stored = ini::storedValue(Value, Quote, FOptions.inlineComments);
        if (!stored)
            throw Failure{
                ExitCode::Usage, FFile,
                QStringLiteral("a value holding \" #\" or \" ;\" would not read back with --inline-comments")};
        guarded(FFile, ExitCode::WriteFailed, [&] { FSession.writeString(Section, Key, *stored, copy); });
        edited();
    }

    // Erases the copy R names of Section, or with --all every copy.
    void eraseSection(const QString &Section, const Reach &R)
    {
        const qsizetype copy = R.all ? 1 : copyOf(R).section;
        bool erased = false;
        while (hasSection(Section, ini::ProfileDocument::Naming::AsGiven, copy)) {
            guarded(FFile, ExitCode::WriteFailed, [&] { FSession.eraseSection(Section, {copy, 1}); });
            edited();
            erased = true;
            if (!R.all)
                break;
        }
        if (!erased)
            absent(R, ExitCode::NoSection, noSection(Section, copy));
    }

    // Edit of the copy R names of Key; with --all (del) of every copy, in every copy of
    // the section unless one is named.
    void editKey(ini::KeyLineEdit Edit, const QString &Section, const QString &Key, const Reach &R)
    {
        const ini::Copy copy = copyOf(R);
        const bool every = R.all && Edit == ini::KeyLineEdit::Delete;
        bool done = false, sectionFound = false;
        for (qsizetype sectionCopy = copy.section;; ++sectionCopy) {
            ini::KeyLineResult result;
            do {
                result = guarded(FFile, ExitCode::WriteFailed, [&] {
                    return FSession.editKeyLine(Edit, Section, Key, {sectionCopy, copy.key});
                });
                edited();
                done = done || result == ini::KeyLineResult::Done || result == ini::KeyLineResult::Unchanged;
                sectionFound = sectionFound || result != ini::KeyLineResult::NoSection;
            } while (every && result == ini::KeyLineResult::Done);
            if (!every || R.sectionOccurrence || result == ini::KeyLineResult::NoSection)
                break;
        }
        if (done)
            return;
        if (!sectionFound)
            absent(R, ExitCode::NoSection, noSection(Section, copy.section));
        absent(R, ExitCode::NoKey,
               noKey(Key, copy.key, Section,
                     Edit == ini::KeyLineEdit::Uncomment ? QStringLiteral("commented key") : QStringLiteral("key")));
    }

    // What an edit found missing: no error with --missing-ok (but a missing file is).
    void absent(const Reach &R, ExitCode Code, const QString &Reason)
    {
        if (!R.missingOk)
            missing(Code, Reason);
        needFile();
    }

    // Whether the edits change the file's bytes (also once they are saved).
    [[nodiscard]] bool changed()
    {
        if (FSaved || FKnown)
            return FChanged;
        FChanged = FSession.isModified();
        // Several edits can undo one another (a comment, then an uncomment): the bytes
        // tell. One edit that modified the document always changes them.
        if (FChanged && FEdits > 1) {
            const auto preview = guarded(FFile, ExitCode::Unreadable, [&] { return FSession.preview(); });
            FChanged = preview.before != preview.after;
        }
        FKnown = true;
        return FChanged;
    }

    // Writes the edits (none with --dry-run) and with --diff prints how the file's
    // bytes change: from those read to those a save would write, or, after a save,
    // to those on disk.
    void commit(Output &Out)
    {
        if (FToOutput) {
            // Standard input's file goes to standard output whole, edited or not, or
            // with --diff as the diff of its edits.
            const auto preview = guarded(FFile, ExitCode::Unreadable, [&] { return FSession.preview(); });
            Out.raw(FOptions.diff ? unifiedDiff(FFile, preview.before, true, preview.after) : preview.after);
            return;
        }
        if (!changed())
            return;
        if (FOptions.dryRun) {
            if (FOptions.diff) {
                const auto preview = guarded(FFile, ExitCode::Unreadable, [&] { return FSession.preview(); });
                Out.raw(unifiedDiff(FFile, preview.before, existed(), preview.after));
            }
            return;
        }
        QByteArray before;
        bool existedBefore = false;
        if (FOptions.diff) {
            existedBefore = existed();
            before = guarded(FFile, ExitCode::Unreadable, [&] { return FSession.preview().before; });
        }
        guarded(FFile, ExitCode::WriteFailed, [&] { FSession.save(); });
        FSaved = true;
        if (FOptions.diff) {
            const QByteArray after = guarded(FFile, ExitCode::Unreadable, [&] { return FSession.preview().before; });
            Out.raw(unifiedDiff(FFile, before, existedBefore, after));
        }
    }

private:
    bool existed()
    {
        return guarded(FFile, ExitCode::Unreadable, [&] { return FSession.fileExists(); });
    }

    void edited()
    {
        ++FEdits;
        FKnown = false;
    }

    QString FFile;
    const Options &FOptions;
    ini::ProfileSession FSession;
    bool FToOutput;
    qsizetype FEdits = 0;
    bool FSaved = false;
    bool FKnown = false; // FChanged holds for the edits made
    bool FChanged = false;
};

} // namespace kestrane::cli
