// TVersionInfo: a non-visual component that reads the string entries of a file's
// version information and writes the eight standard ones into bound controls.
//
//     TVersionInfo Info;                       // holds the running program's own data
//     Info.OpenFile(Path);                     // or another file's
//     const QString Name = Info.ProductName();
//     Info.Close();
//
// Keys are looked up in the string table of the file's first translation only, names
// compared without regard to case ("LegalCopyRight" finds "LegalCopyright"). A file
// without version information, or with a malformed block, reads as eight empty texts.
//
// Bound controls are any QObject. A control receives a text through its "Caption"
// property if it has one, else through its "Text" property; the names match without
// regard to case, so Qt's own "text" property of QLabel, QLineEdit and the buttons
// serves, and a class of ours can declare a "Caption" to take precedence. Only
// writable QString properties count. The destruction of a bound control ends its
// binding, whoever owns the control.
#pragma once

#include "versionres/versionblock.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>
#include <array>

class TVersionInfo : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString CompanyName READ CompanyName)
    Q_PROPERTY(QString FileDescription READ FileDescription)
    Q_PROPERTY(QString FileVersion READ FileVersion)
    Q_PROPERTY(QString InternalName READ InternalName)
    Q_PROPERTY(QString LegalCopyRight READ LegalCopyRight)
    Q_PROPERTY(QString OriginalFileName READ OriginalFileName)
    Q_PROPERTY(QString ProductName READ ProductName)
    Q_PROPERTY(QString ProductVersion READ ProductVersion)
    Q_PROPERTY(QObject *CtlCompanyName READ CtlCompanyName WRITE SetCtlCompanyName)
    Q_PROPERTY(QObject *CtlFileDescription READ CtlFileDescription WRITE SetCtlFileDescription)
    Q_PROPERTY(QObject *CtlFileVersion READ CtlFileVersion WRITE SetCtlFileVersion)
    Q_PROPERTY(QObject *CtlInternalName READ CtlInternalName WRITE SetCtlInternalName)
    Q_PROPERTY(QObject *CtlLegalCopyRight READ CtlLegalCopyRight WRITE SetCtlLegalCopyRight)
    Q_PROPERTY(QObject *CtlOriginalFileName READ CtlOriginalFileName WRITE SetCtlOriginalFileName)
    Q_PROPERTY(QObject *CtlProductName READ CtlProductName WRITE SetCtlProductName)
    Q_PROPERTY(QObject *CtlProductVersion READ CtlProductVersion WRITE SetCtlProductVersion)
    Q_PROPERTY(quint32 LanguageID READ LanguageID WRITE SetLanguageID)
    Q_PROPERTY(QString FileName READ FileName WRITE SetFileName)

public:
    enum TOperation { opInsert, opRemove };

    // The eight key names; key index I (1 to 8) is kVersionKeyNames[I - 1].
    static constexpr std::array<QStringView, 8> kVersionKeyNames = {
        u"CompanyName",    u"FileDescription",  u"FileVersion", u"InternalName",
        u"LegalCopyRight", u"OriginalFileName", u"ProductName", u"ProductVersion"};

    // Opens the running program's own file. Throws Exception as OpenFile does.
    explicit TVersionInfo(QObject *AOwner = nullptr);
    ~TVersionInfo() override;

    // Reads the version information of FName (empty: the running program's own file),
    // replacing what was held. A file that does not exist, cannot be read or holds no
    // (or a malformed) block leaves the component holding nothing, without an error, and
    // bound controls as they are. Throws Exception "Cannot retrieve Version Information
    // for <file>" when the block was found but its bytes could not be read; the
    // component then holds nothing and controls are not rewritten.
    void OpenFile(const QString &FName);

    // Drops the block; FileName reads empty. Bound controls keep their texts.
    void Close();

    // The text under KName in the first translation's string table, or empty.
    [[nodiscard]] QString GetKey(const QString &KName) const;

    // On opRemove, clears every binding to AComponent; called when a bound control is
    // destroyed.
    virtual void Notification(QObject *AComponent, TOperation Operation);

    [[nodiscard]] QString CompanyName() const { return infoString(1); }
    [[nodiscard]] QString FileDescription() const { return infoString(2); }
    [[nodiscard]] QString FileVersion() const { return infoString(3); }
    [[nodiscard]] QString InternalName() const { return infoString(4); }
    [[nodiscard]] QString LegalCopyRight() const { return infoString(5); }
    [[nodiscard]] QString OriginalFileName() const { return infoString(6); }
    [[nodiscard]] QString ProductName() const { return infoString(7); }
    [[nodiscard]] QString ProductVersion() const { return infoString(8); }

    [[nodiscard]] QObject *CtlCompanyName() const { return infoControl(1); }
    [[nodiscard]] QObject *CtlFileDescription() const { return infoControl(2); }
    [[nodiscard]] QObject *CtlFileVersion() const { return infoControl(3); }
    [[nodiscard]] QObject *CtlInternalName() const { return infoControl(4); }
    [[nodiscard]] QObject *CtlLegalCopyRight() const { return infoControl(5); }
    [[nodiscard]] QObject *CtlOriginalFileName() const { return infoControl(6); }
    [[nodiscard]] QObject *CtlProductName() const { return infoControl(7); }
    [[nodiscard]] QObject *CtlProductVersion() const { return infoControl(8); }
    void SetCtlCompanyName(QObject *Value) { setInfoControl(1, Value); }
    void SetCtlFileDescription(QObject *Value) { setInfoControl(2, Value); }
    void SetCtlFileVersion(QObject *Value) { setInfoControl(3, Value); }
    void SetCtlInternalName(QObject *Value) { setInfoControl(4, Value); }
    void SetCtlLegalCopyRight(QObject *Value) { setInfoControl(5, Value); }
    void SetCtlOriginalFileName(QObject *Value) { setInfoControl(6, Value); }
    void SetCtlProductName(QObject *Value) { setInfoControl(7, Value); }
    void SetCtlProductVersion(QObject *Value) { setInfoControl(8, Value); }

    // Not consulted by key lookups.
    [[nodiscard]] quint32 LanguageID() const { return FLanguageID; }
    void SetLanguageID(quint32 Value) { FLanguageID = Value; }

    // Writing a name opens that file at run time (an empty name stores and opens the
    // running program's own file); at design time it only shows the key names.
    [[nodiscard]] QString FileName() const { return FFileName; }
    void SetFileName(const QString &Value);

    // Design time: bound controls show the key names instead of the values.
    [[nodiscard]] bool Designing() const { return FDesigning; }
    void SetDesigning(bool Value) { FDesigning = Value; }

private:
    [[nodiscard]] QString infoString(int Index) const;
    [[nodiscard]] QObject *infoControl(int Index) const;
    void setInfoControl(int Index, QObject *Value);
    void updateControls();
    static void setControlText(QObject *Control, const QString &Text);

    // The binding field of key index 1 to 8, or null for any other index.
    [[nodiscard]] QObject **binding(int Index);
    [[nodiscard]] QObject *const *binding(int Index) const;
    void releaseBlock();
    void controlDestroyed(QObject *Control);

    QString FFileName;
    quint32 FLanguageID = 0;
    kestrane::versionres::VersionBlock FInfo;
    QList<quint32> FLang;
    int FLangNum = 0;
    int FInfoSize = 0;
    QObject *FCtlCompanyName = nullptr;
    QObject *FCtlFileDescription = nullptr;
    QObject *FCtlFileVersion = nullptr;
    QObject *FCtlInternalName = nullptr;
    QObject *FCtlLegalCopyRight = nullptr;
    QObject *FCtlOriginalFileName = nullptr;
    QObject *FCtlProductName = nullptr;
    QObject *FCtlProductVersion = nullptr;
    bool FDesigning = false;
};
