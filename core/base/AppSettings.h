#pragma once
#include "iptc/IPTCData.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <mutex>

// The program's one settings record. Texts are reached through getters and
// setters because the log writer reads the log path from any thread; numbers
// are plain fields.
class CAppSettings
{
public:
    CAppSettings() = default;
    virtual ~CAppSettings() = default;

    void Load();
    void Save();
    void SetDefaults();

    QString GetImageFolder() const;
    void SetImageFolder(const QString& value);
    QString GetImagePrefix() const;
    void SetImagePrefix(const QString& value);
    QString GetLogfilePath() const;
    void SetLogfilePath(const QString& value);
    QString GetUsedCOMPort() const;
    void SetUsedCOMPort(const QString& value);
    // The program run after each stored file and at the steps of a session
    // (HookScript.h); empty for none.
    QString GetHookScript() const;
    void SetHookScript(const QString& value);
    // The remote (off unless RemoteAccess is 1): the address it listens on,
    // and the certificate and key files for TLS (both empty: plain HTTP).
    // Its tokens are kept apart, in a file of their own.
    QString GetRemoteAddress() const;
    void SetRemoteAddress(const QString& value);
    QString GetRemoteCertificate() const;
    void SetRemoteCertificate(const QString& value);
    QString GetRemoteKey() const;
    void SetRemoteKey(const QString& value);
    int32_t RemoteAccess = 0;
    // The session journal's file; empty for the default place
    // ($XDG_DATA_HOME/shutterlane/journal.sqlite).
    QString GetJournalFile() const;
    void SetJournalFile(const QString& value);

    // The names a user gave cameras ("left", "top"), by the camera's identity
    // (its serial number, or model and port for a body that gives none).
    QString GetCameraName(const QString& identity) const;
    void SetCameraName(const QString& identity, const QString& name);
    // Every camera named, by identity.
    QMap<QString, QString> GetCameraNames() const;
    // With several cameras, each camera's files go to a subfolder of the
    // capture folder named after it (0) or carry its name in the file name (1).
    int32_t CameraFileToken = 0;

    int32_t LastModelIndex = 0;
    int32_t WriteIPTCBibble4 = 0;
    // XMP sidecars: beside each file as name.ext.xmp, and one per shot as
    // name.xmp (Sidecars.h). Independent of the Bibble 4 sidecar and each other.
    int32_t WriteIPTCXmp = 0;
    int32_t WriteIPTCXmpNoExt = 0;
    int32_t IPTCCountryLanguage = 0;
    // Read by the log writer on whatever thread writes a line.
    std::atomic<int32_t> EnableLogfile{0};
    int32_t TriggerCOMPort = 0;
    int32_t DurationTriggerCOMPort = 0;
    // 1: a live view recording stamps each frame with its arrival time; 0: the
    // fixed rate, one frame duration per frame.
    int32_t RecordAtLiveViewRate = 0;

    // The live view aids and the review's clipping marks (1 on, 0 off), and
    // the focus peaking threshold (10..250, the change across a pixel).
    int32_t ShowGrid = 0;
    int32_t ShowHistogram = 0;
    int32_t FocusPeaking = 0;
    int32_t Magnifier = 0;
    int32_t PeakingThreshold = 60;
    int32_t ShowClipping = 0;
    // The window's dark theme (1) or the desktop's colours (0).
    int32_t DarkTheme = 0;

    QStringList ModuleFolders;
    QStringList ComPorts;

    // The stored IPTC defaults (section "defiptc") and the values written into
    // sidecar files, which are never stored.
    CIPTCData DefaultIptc;
    CIPTCData CurrentIptc;

    QString GetModuleFolder(unsigned index) const;
    unsigned GetModuleFolderCount() const;

    // The machine's serial devices, in a stable order; false when the device
    // list cannot be read.
    static bool EnumerateSerialPorts(QStringList& ports);
    // The folder of the running executable, without a trailing separator.
    static QString GetAppFolder();
    // "0.9.7.0", from the version set once in the build.
    static QString GetProductVersion();

private:
    mutable std::mutex TextLock;
    QString ImageFolder;
    QString ImagePrefix;
    QString LogfilePath;
    QString UsedCOMPort;
    QString HookScript;
    QString RemoteAddress;
    QString RemoteCertificate;
    QString RemoteKey;
    QString JournalFile;
    QMap<QString, QString> CameraNames;
};

// Where the remote listens unless told otherwise: this computer only.
inline const QString kDefaultRemoteAddress = QStringLiteral("127.0.0.1:8765");

// The user's Pictures folder: the capture folder of a new user.
QString DefaultCaptureFolder();
