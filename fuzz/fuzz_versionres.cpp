// Feeds arbitrary bytes to the version-resource reader, both as a whole executable
// (PE or ELF, through the locators) and as a bare block, and runs every query the
// version-information component makes on what it finds.
//
// Seeds: fuzz/corpus/versionres (bare blocks, small ELF images of every class and byte
// order) and tests/data/versionres (PE files):
//   fuzz_versionres -max_len=8192 WORKDIR fuzz/corpus/versionres tests/data/versionres
#include "versionres/bytesource.h"
#include "versionres/versionblock.h"
#include "versionres/versionresource.h"

#include <QString>
#include <cstddef>
#include <cstdint>

namespace {

void queryBlock(const QByteArray &Bytes)
{
    const kestrane::versionres::VersionBlock block(Bytes);
    const QList<quint32> translations = block.translations();
    (void)block.query(u"\\");
    (void)block.text(u"\\StringFileInfo");
    static const char16_t *const kKeys[] = {u"CompanyName",    u"FileDescription",  u"FileVersion", u"InternalName",
                                            u"LegalCopyRight", u"OriginalFileName", u"ProductName", u"ProductVersion"};
    for (const quint32 pair : translations) {
        const QString table = QString::asprintf("\\StringFileInfo\\%04X%04X\\", pair & 0xFFFF, pair >> 16);
        for (const char16_t *key : kKeys)
            (void)block.text(table + QString::fromUtf16(key));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(Data), qsizetype(Size));
    const kestrane::versionres::MemorySource source(bytes);
    const kestrane::versionres::LocateResult located = kestrane::versionres::locateVersionBlock(source, 0x0416);
    if (located.status == kestrane::versionres::LocateResult::Found)
        queryBlock(located.block);
    queryBlock(bytes);
    return 0;
}
