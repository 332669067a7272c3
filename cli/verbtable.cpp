/*
 * Holds the one constant table of verb specifications and two ways to read it. verbs() hands out
 * the whole table, in the order its entries are listed. findVerb() searches that table by name.
 */
#include "cli/verbtable.h"

#include <algorithm>

namespace kestrane::cli {

namespace {

// Example entries: set takes exactly 4 arguments. batch takes 0 or 1 and edits, but a batch line
// may not name it. diff and apply read their first 2 arguments as file names.
constexpr VerbSpec kVerbs[] = {
    {Verb::Get, u"get", 2, 3, u"FILE SECTION [KEY]", u"the key's value, or the section's key=value lines", false, false,
     1},
    {Verb::Set, u"set", 4, 4, u"FILE SECTION KEY VALUE", u"set a value (a missing file is created)", true, true, 1},
    {Verb::Del, u"del", 2, 3, u"FILE SECTION [KEY]", u"remove the key's line, or the whole section", true, true, 1},
    {Verb::List, u"list", 1, 2, u"FILE [SECTION]", u"section names, or the section's key names", false, false, 1},
    {Verb::Dups, u"dups", 1, 1, u"FILE", u"every repeated section and key, one line per copy", false, false, 1},
    {Verb::Comment, u"comment", 3, 3, u"FILE SECTION KEY", u"put the file's comment mark before the key's line", true,
     true, 1},
    {Verb::Uncomment, u"uncomment", 3, 3, u"FILE SECTION KEY", u"take the comment mark away from the key's line", true,
     true, 1},
    {Verb::Diff, u"diff", 2, 2, u"FILE1 FILE2", u"added, removed and changed keys", false, false, 2},
    {Verb::Apply, u"apply", 2, 2, u"SNIPPET FILE", u"set in FILE exactly the keys SNIPPET holds", true, false, 2},
    {Verb::Batch, u"batch", 0, 1, u"[SCRIPT]", u"set/del/comment/uncomment lines from SCRIPT or standard input", true,
     false, 1},
};

} // namespace

std::span<const VerbSpec> verbs()
{
    return kVerbs;
}

const VerbSpec *findVerb(QStringView Name)
{
    // The search is linear and the comparison case-sensitive, so "get" matches and "Get" does not.
    // The first matching entry wins.
    const auto it =
        std::find_if(std::begin(kVerbs), std::end(kVerbs), [&](const VerbSpec &V) { return V.name == Name; });
    // The pointer refers into the static table, so it stays valid for the program's whole run.
    return it == std::end(kVerbs) ? nullptr : it;
}

} // namespace kestrane::cli
