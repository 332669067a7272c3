// Strings built in one allocation.
//
//     StringBlock block(expectedUnits);
//     char16_t *at = block.room(n);       // room for n units and a NUL
//     names.append(block.take(at + decodedInto(at)));
//
// Each QString taken shares the block, the way QList slices share their array: a
// list of a million names costs one allocation, not a million, and the block goes
// with its last string. A string that is changed detaches as any shared QString
// does. Every string ends in a NUL, as QString::utf16() promises.
#pragma once

#include "ini/format/largememory.h"

#include <QString>
#include <QStringList>

namespace kestrane::ini {

class StringBlock {
public:
    // Units: the UTF-16 units expected in all, NULs included; more only costs another
    // block.
    explicit StringBlock(qsizetype Units);
    ~StringBlock();
    StringBlock(const StringBlock &) = delete;
    StringBlock &operator=(const StringBlock &) = delete;

    // Where the next string starts, with room for Units units and its NUL.
    [[nodiscard]] char16_t *room(qsizetype Units);
    // The string from the last room() to End.
    [[nodiscard]] QString take(char16_t *End);

private:
    void open(qsizetype Units);

    QArrayData *FData = nullptr;
    char16_t *FNext = nullptr;
    char16_t *FEnd = nullptr;
};

// An empty list with room for Count strings. A large one's array begins at a 2 MiB
// boundary inside its allocation and ends on one, all in huge pages: the head before
// the boundary is never touched, and no part of the array faults in 4 KiB pages.
[[nodiscard]] QStringList listWithRoom(qsizetype Count);
} // namespace kestrane::ini
