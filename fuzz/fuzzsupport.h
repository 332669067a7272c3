// What the profile fuzzers share: a failed property aborts, naming it; a document's
// bytes as a save writes them.
#pragma once

#include "ini/format/profiledocument.h"

#include <cstdio>
#include <cstdlib>

inline void check(bool Ok, const char *What)
{
    if (!Ok) {
        std::fprintf(stderr, "property failed: %s\n", What);
        std::abort();
    }
}

inline QByteArray render(const kestrane::ini::ProfileDocument &Doc)
{
    QByteArray out;
    kestrane::ini::ByteArrayTarget target(out);
    Doc.serialize(target);
    return out;
}
