/*
 * Implements TVersionInfo: OpenFile asks the versionres locator for a file's raw version block,
 * wraps it in a VersionBlock and caches its translation list, then pushes the eight key texts into
 * bound controls. FInfoSize doubles as the flag for a held block; releaseBlock resets it together
 * with FInfo, FLang and FLangNum, so GetKey answers empty whenever it is 0. Bindings live in eight
 * pointer fields reached by key index through binding(). Each bound control's destroyed signal
 * runs through controlDestroyed into Notification, which clears every field holding that control.
 */
#include "versinfo/VersInfo.h"

#include "platform/base/exceptions.h"
#include "platform/locale/language.h"
#include "versionres/versionresource.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaProperty>

using namespace Qt::StringLiterals;

namespace {

// US English, code page 1252.
constexpr quint32 kDefaultLanguageId = 0x040904E4;

// Full path of the running program's executable.
QString exeName()
{
    // Without an application object, applicationFilePath cannot be used, so the path comes from
    // the /proc/self/exe link. If the link's target cannot be read, the link path itself is
    // returned.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    const QString target = QFile::symLinkTarget(u"/proc/self/exe"_s);
    return target.isEmpty() ? u"/proc/self/exe"_s : target;
}

// The writable text property called Name: spelled exactly so, or else differing only in
// letter case, so that Qt's own "text" serves for "Text".
QMetaProperty textProperty(const QMetaObject *Meta, const char *Name)
{
    // A candidate must be writable and of type QString, so a read-only or differently typed
    // property of the same name is passed over.
    const auto usable = [](const QMetaProperty &P) {
        return P.isValid() && P.isWritable() && P.metaType() == QMetaType::fromType<QString>();
    };
    const int exact = Meta->indexOfProperty(Name);
    if (exact >= 0 && usable(Meta->property(exact)))
        return Meta->property(exact);
    // Reached when the exact-name lookup failed or gave an unusable property. The first usable
    // property whose name matches without regard to case wins, for example "text" for "Text". An
    // invalid QMetaProperty means there is none.
    for (int i = 0; i < Meta->propertyCount(); ++i) {
        const QMetaProperty p = Meta->property(i);
        if (QLatin1String(p.name()).compare(QLatin1String(Name), Qt::CaseInsensitive) == 0 && usable(p))
            return p;
    }
    return {};
}

} // namespace

TVersionInfo::TVersionInfo(QObject *AOwner)
    : QObject(AOwner)
    , FLanguageID(kDefaultLanguageId)
{
    // FFileName is still empty here, so OpenFile reads the running program's own file; an
    // Exception from OpenFile escapes the constructor.
    OpenFile(FFileName);
}

TVersionInfo::~TVersionInfo()
{
    if (FInfoSize > 0)
        releaseBlock();
}

void TVersionInfo::releaseBlock()
{
    FInfo = {};
    FLang.clear();
    FLangNum = 0;
    FInfoSize = 0;
}

void TVersionInfo::OpenFile(const QString &FName)
{
    // Dropping the old block first means every early return or throw below leaves the component
    // holding nothing.
    if (FInfoSize > 0)
        releaseBlock();
    const QString name = FName.isEmpty() ? exeName() : FName;
    const kestrane::versionres::LocateResult located =
        kestrane::versionres::readVersionBlock(name, kestrane::locale::windowsLanguageId());
    // Only a block that was located but whose bytes could not be read throws. Other statuses, such
    // as a missing or unrecognised file, return quietly and leave bound controls unchanged.
    if (located.status == kestrane::versionres::LocateResult::ReadFailed)
        throw Exception(u"Cannot retrieve Version Information for "_s + name);
    if (located.status != kestrane::versionres::LocateResult::Found)
        return;
    // A block our reader cannot parse counts as none, like a file without one.
    kestrane::versionres::VersionBlock block(located.block);
    if (!block.isValid())
        return;
    // FInfoSize, FLang and FLangNum are set only after the block is known to be valid, and
    // controls are rewritten only on this path.
    FInfo = std::move(block);
    FInfoSize = int(FInfo.size());
    FLang = FInfo.translations();
    FLangNum = int(FLang.size());
    updateControls();
}

void TVersionInfo::Close()
{
    if (FInfoSize > 0)
        releaseBlock();
    FInfoSize = 0;
    FFileName.clear();
}

QString TVersionInfo::GetKey(const QString &KName) const
{
    // With nothing held, or with no Translation entry, no string table can be addressed.
    if (FInfoSize <= 0 || FLangNum <= 0)
        return {};
    const quint32 first = FLang.first();
    const QString path = QString::asprintf("\\StringFileInfo\\%04X%04X\\", first & 0xFFFFu, first >> 16) + KName;
    return FInfo.text(path).value_or(QString());
}

void TVersionInfo::Notification(QObject *AComponent, TOperation Operation)
{
    if (Operation != opRemove || !AComponent)
        return;
    // A control may be bound to several keys, so every field is checked rather than stopping at
    // the first match; the signal is disconnected once, after all are cleared.
    for (int index = 1; index <= int(kVersionKeyNames.size()); ++index) {
        QObject **field = binding(index);
        if (*field == AComponent)
            *field = nullptr;
    }
    disconnect(AComponent, &QObject::destroyed, this, &TVersionInfo::controlDestroyed);
}

void TVersionInfo::SetFileName(const QString &Value)
{
    // The stored name is the resolved path, but OpenFile receives Value itself, which resolves an
    // empty name the same way.
    FFileName = Value.isEmpty() ? exeName() : Value;
    // At design time no file is read; controls are refreshed with the key names.
    if (FDesigning) {
        updateControls();
        return;
    }
    OpenFile(Value);
}

QString TVersionInfo::infoString(int Index) const
{
    // Indices outside 1 to 8 read as empty.
    if (Index < 1 || Index > int(kVersionKeyNames.size()))
        return {};
    return GetKey(kVersionKeyNames[size_t(Index - 1)].toString());
}

QObject *TVersionInfo::infoControl(int Index) const
{
    QObject *const *field = binding(Index);
    return field ? *field : nullptr;
}

void TVersionInfo::setInfoControl(int Index, QObject *Value)
{
    if (QObject **field = binding(Index)) {
        QObject *old = *field;
        *field = Value;
        // UniqueConnection keeps a single connection per control even when it is bound to several
        // keys.
        if (Value)
            connect(Value, &QObject::destroyed, this, &TVersionInfo::controlDestroyed, Qt::UniqueConnection);
        // The old control stays connected while any other key still binds it, so its destruction
        // still clears those bindings.
        bool stillBound = false;
        for (int i = 1; i <= int(kVersionKeyNames.size()); ++i)
            stillBound = stillBound || *binding(i) == old;
        if (old && !stillBound)
            disconnect(old, &QObject::destroyed, this, &TVersionInfo::controlDestroyed);
    }
    updateControls();
}

void TVersionInfo::updateControls()
{
    for (int index = 1; index <= int(kVersionKeyNames.size()); ++index) {
        const QString text = FDesigning ? kVersionKeyNames[size_t(index - 1)].toString() : infoString(index);
        setControlText(infoControl(index), text);
    }
}

void TVersionInfo::setControlText(QObject *Control, const QString &Text)
{
    if (!Control)
        return;
    // Caption is tried before Text, so a control with both receives only Caption.
    for (const char *name : {"Caption", "Text"}) {
        const QMetaProperty property = textProperty(Control->metaObject(), name);
        if (property.isValid()) {
            property.write(Control, Text);
            return;
        }
    }
}

QObject **TVersionInfo::binding(int Index)
{
    // Shares the switch of the const overload; casting away const is sound because the fields
    // belong to this non-const object.
    return const_cast<QObject **>(std::as_const(*this).binding(Index));
}

QObject *const *TVersionInfo::binding(int Index) const
{
    switch (Index) {
    case 1:
        return &FCtlCompanyName;
    case 2:
        return &FCtlFileDescription;
    case 3:
        return &FCtlFileVersion;
    case 4:
        return &FCtlInternalName;
    case 5:
        return &FCtlLegalCopyRight;
    case 6:
        return &FCtlOriginalFileName;
    case 7:
        return &FCtlProductName;
    case 8:
        return &FCtlProductVersion;
    default:
        return nullptr;
    }
}

void TVersionInfo::controlDestroyed(QObject *Control)
{
    Notification(Control, opRemove);
}
