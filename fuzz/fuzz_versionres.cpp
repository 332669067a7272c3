// Feeds arbitrary bytes to the version-resource reader, both as a whole executable
// (PE or ELF, through the locators) and as a bare block, and runs every query the
// version-information component makes on what it finds.
//
// Seeds: fuzz/corpus/versionres (bare blocks, small ELF images of every class and byte
// order) and tests/data/versionres (PE files):
//   fuzz_versionres -max_len=8192 WORKDIR fuzz/corpus/versionres tests/data/versionres
#include "platform/versionres/bytesource.h"
#include "platform/versionres/versionblock.h"
#include "platform/versionres/versionresource.h"

#include <QString>
#include <cstddef>
#include <cstdint>

namespace {

void queryBlock(const QByteArray &Bytes)
{
    const kestrane::versionres::VersionBlock Block(Bytes);
    const QList<quint32> Translations = Block.translations();
    (void)Block.query(u"\\");
    (void)Block.text(u"\\StringFileInfo");
    static const char16_t *const Keys[] = {u"CompanyName", u"FileDescription", u"FileVersion",
                                           u"InternalName", u"LegalCopyRight", u"OriginalFileName",
                                           u"ProductName", u"ProductVersion"};
    for (const quint32 Pair : Translations) {
        const QString Table = QString::asprintf("\\StringFileInfo\\%04X%04X\\", Pair & 0xFFFF, Pair >> 16);
        for (const char16_t *Key : Keys)
            (void)Block.text(Table + QString::fromUtf16(Key));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QByteArray Bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(Data), qsizetype(Size));
    const kestrane::versionres::MemorySource Source(Bytes);
    const kestrane::versionres::LocateResult Located = kestrane::versionres::locateVersionBlock(Source, 0x0416);
    if (Located.status == kestrane::versionres::LocateResult::Found)
        queryBlock(Located.block);
    queryBlock(Bytes);
    return 0;
}
