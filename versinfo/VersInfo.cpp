#include "versinfo/VersInfo.h"

#include "platform/base/exceptions.h"
#include "platform/locale/language.h"
#include "platform/versionres/versionresource.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaProperty>

using namespace Qt::StringLiterals;

namespace {

// US English, code page 1252.
constexpr quint32 DefaultLanguageID = 0x040904E4;

// Full path of the running program's executable.
QString exeName()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    const QString Target = QFile::symLinkTarget(u"/proc/self/exe"_s);
    return Target.isEmpty() ? u"/proc/self/exe"_s : Target;
}

// The writable text property called Name: spelled exactly so, or else differing only in
// letter case, so that Qt's own "text" serves for "Text".
QMetaProperty textProperty(const QMetaObject *Meta, const char *Name)
{
    const auto Usable = [](const QMetaProperty &P) {
        return P.isValid() && P.isWritable() && P.metaType() == QMetaType::fromType<QString>();
    };
    const int Exact = Meta->indexOfProperty(Name);
    if (Exact >= 0 && Usable(Meta->property(Exact)))
        return Meta->property(Exact);
    for (int I = 0; I < Meta->propertyCount(); ++I) {
        const QMetaProperty P = Meta->property(I);
        if (QLatin1String(P.name()).compare(QLatin1String(Name), Qt::CaseInsensitive) == 0 && Usable(P))
            return P;
    }
    return {};
}

}  // namespace

TVersionInfo::TVersionInfo(QObject *AOwner) : QObject(AOwner), FLanguageID(DefaultLanguageID)
{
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
    if (FInfoSize > 0)
        releaseBlock();
    const QString Name = FName.isEmpty() ? exeName() : FName;
    const kestrane::versionres::LocateResult Located = kestrane::versionres::readVersionBlock(Name, kestrane::locale::windowsLanguageId());
    if (Located.status == kestrane::versionres::LocateResult::ReadFailed)
        throw Exception(u"Cannot retrieve Version Information for "_s + Name);
    if (Located.status != kestrane::versionres::LocateResult::Found)
        return;
    // A block our reader cannot parse counts as none, like a file without one.
    kestrane::versionres::VersionBlock Block(Located.block);
    if (!Block.isValid())
        return;
    FInfo = std::move(Block);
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
    if (FInfoSize <= 0 || FLangNum <= 0)
        return {};
    const quint32 First = FLang.first();
    const QString Path =
        QString::asprintf("\\StringFileInfo\\%04X%04X\\", First & 0xFFFFu, First >> 16) + KName;
    return FInfo.text(Path).value_or(QString());
}

void TVersionInfo::Notification(QObject *AComponent, TOperation Operation)
{
    if (Operation != opRemove || !AComponent)
        return;
    for (int Index = 1; Index <= int(VersionKeyNames.size()); ++Index) {
        QObject **Field = binding(Index);
        if (*Field == AComponent)
            *Field = nullptr;
    }
    disconnect(AComponent, &QObject::destroyed, this, &TVersionInfo::controlDestroyed);
}

void TVersionInfo::SetFileName(const QString &Value)
{
    FFileName = Value.isEmpty() ? exeName() : Value;
    if (FDesigning) {
        updateControls();
        return;
    }
    OpenFile(Value);
}

QString TVersionInfo::infoString(int Index) const
{
    if (Index < 1 || Index > int(VersionKeyNames.size()))
        return {};
    return GetKey(VersionKeyNames[size_t(Index - 1)].toString());
}

QObject *TVersionInfo::infoControl(int Index) const
{
    QObject *const *Field = binding(Index);
    return Field ? *Field : nullptr;
}

void TVersionInfo::setInfoControl(int Index, QObject *Value)
{
    if (QObject **Field = binding(Index)) {
        QObject *Old = *Field;
        *Field = Value;
        if (Value)
            connect(Value, &QObject::destroyed, this, &TVersionInfo::controlDestroyed, Qt::UniqueConnection);
        bool StillBound = false;
        for (int I = 1; I <= int(VersionKeyNames.size()); ++I)
            StillBound = StillBound || *binding(I) == Old;
        if (Old && !StillBound)
            disconnect(Old, &QObject::destroyed, this, &TVersionInfo::controlDestroyed);
    }
    updateControls();
}

void TVersionInfo::updateControls()
{
    for (int Index = 1; Index <= int(VersionKeyNames.size()); ++Index) {
        const QString Text = FDesigning ? VersionKeyNames[size_t(Index - 1)].toString() : infoString(Index);
        setControlText(infoControl(Index), Text);
    }
}

void TVersionInfo::setControlText(QObject *Control, const QString &Text)
{
    if (!Control)
        return;
    for (const char *Name : {"Caption", "Text"}) {
        const QMetaProperty Property = textProperty(Control->metaObject(), Name);
        if (Property.isValid()) {
            Property.write(Control, Text);
            return;
        }
    }
}

QObject **TVersionInfo::binding(int Index)
{
    return const_cast<QObject **>(std::as_const(*this).binding(Index));
}

QObject *const *TVersionInfo::binding(int Index) const
{
    switch (Index) {
    case 1: return &FCtlCompanyName;
    case 2: return &FCtlFileDescription;
    case 3: return &FCtlFileVersion;
    case 4: return &FCtlInternalName;
    case 5: return &FCtlLegalCopyRight;
    case 6: return &FCtlOriginalFileName;
    case 7: return &FCtlProductName;
    case 8: return &FCtlProductVersion;
    default: return nullptr;
    }
}

void TVersionInfo::controlDestroyed(QObject *Control)
{
    Notification(Control, opRemove);
}
