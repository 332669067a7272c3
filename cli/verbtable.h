// The verbs of kestrane-ini, in one table: their names, how many arguments each takes,
// the usage and summary --help shows, and whether a batch line may name it. The
// command line, a batch line, --help and the completion's test all read this table.
#pragma once

#include <QStringView>

#include <span>

namespace kestrane::cli {

enum class Verb { Get, Set, Del, List, Dups, Comment, Uncomment, Diff, Apply, Batch };

struct VerbSpec {
    Verb verb;
    QStringView name;
    qsizetype minArgs, maxArgs;
    QStringView usage; // the arguments, after the name
    QStringView summary;
    bool edits; // writes files and prints no records
    bool inBatch; // a batch line may name it
    qsizetype fileArgs; // how many of the first arguments name files (their bytes as given)
};

[[nodiscard]] std::span<const VerbSpec> verbs();
// The verb named Name; nullptr when there is none.
[[nodiscard]] const VerbSpec *findVerb(QStringView Name);

} // namespace kestrane::cli
