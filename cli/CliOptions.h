#pragma once
#include "CliConfig.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// Exit codes of shutterlane-cli; the usage text documents them.
enum ECliExitCode : int {
    kExitSuccess = 0,
    // A failure of the program itself (media framework, settings).
    kExitFailure = 1,
    // Unknown command or option, a missing or malformed value, a value the
    // capture form refuses (series count, interval, delay, start time), or a
    // camera setting or value the camera does not offer.
    kExitBadArguments = 2,
    // No module folder gave a camera.
    kExitNoCamera = 3,
    // A shot, a transfer, live view or a recording failed, the capture folder
    // was refused, or the camera refused a setting.
    kExitCaptureFailed = 4,
    // The MQTT broker refused the login (user, password, client certificate).
    kExitBrokerRefused = 5,
    // The MQTT broker could not be reached in time.
    kExitBrokerUnreachable = 6,
    // Ended by Ctrl+C (SIGINT) or SIGTERM after finishing the running work.
    kExitInterrupted = 130,
};

// What the command line asks for. Texts of the series fields are kept as
// typed: the capture view checks them with the form's own rules and messages.
struct CCliOptions
{
    QString Command;      // "list", "config", "capture", "record", "journal", "import", "serve", "camera", "node", "rig"; empty with --help alone
    bool Help = false;
    bool Quiet = false;

    // Searched first, in the order given, before the stored module folders.
    QStringList ModuleDirs;
    // Search only the --module-dir folders (none given: an empty list).
    bool NoDefaultModuleDirs = false;
    // The session journal's file for this run (--journal); empty: the stored
    // setting, else the default place.
    QString Journal;
    // capture, record, import, journal, serve: JSON instead of plain lines on
    // standard output (capture/SessionJson.h).
    bool Json = false;

    // capture, config, record: the camera by name or serial number, or "all"
    // (capture); empty: the first camera.
    QString Camera;
    // camera: "name", SERIAL, NAME.
    QStringList CameraWords;

    // capture
    bool AutoFocus = false;
    bool Series = false;
    QString Count;
    QString Interval = QStringLiteral("60");
    bool HasDelay = false;
    QString Delay;
    bool HasAt = false;
    QDateTime At;
    std::optional<QString> Folder;
    std::optional<QString> Prefix;
    std::optional<int32_t> Index;
    std::optional<uint32_t> Digits;
    bool Overwrite = false;
    // Sidecars asked for with --sidecar (repeatable): Sidecar is the Bibble 4
    // sidecar (.bib), given by a plain --sidecar or --sidecar bib;
    // SidecarXmp is name.ext.xmp (--sidecar xmp), SidecarXmpNoExt name.xmp
    // (--sidecar xmp-noext).
    bool Sidecar = false;
    bool SidecarXmp = false;
    bool SidecarXmpNoExt = false;
    // capture and record: the hook program (--hook-script), run as gphoto2's
    // --hook-script is; empty when not given.
    QString HookScript;
    QString TriggerPort;
    QString TriggerMs;
    // A summary of each stored picture's histogram after its "Saved" line.
    bool Histogram = false;
    // capture: take up the interrupted series the journal knows.
    bool Resume = false;

    // journal, import: only what is not older than this (--since).
    QDateTime Since;
    // import: every card file not stored (--all), not only those the journal
    // misses (--missing, the default).
    bool ImportAll = false;

    // record
    double Seconds = 0;

    // config, capture, rig config: camera settings to set, in the order given.
    QList<CSettingAssignment> CameraSettings;

    // serve: the address (empty: the stored RemoteAddress), new tokens
    // first, and TLS with a certificate and its key (empty: the stored ones).
    QString Listen;
    bool NewToken = false;
    QString TlsCertificate;
    QString TlsKey;

    // node and rig: the broker (mqtt://HOST:PORT), the rig's name, the
    // node's name (default the host name), the broker's user, the file
    // holding its password (mode 0600), TLS files.
    QString Broker;
    QString Rig;
    QString NodeName;
    QString BrokerUser;
    QString PasswordFile;
    QString CaFile;
    QString CertFile;
    QString KeyFile;
    // rig: "status", "capture", "config" or "journal"; capture and config:
    // start though some nodes are not ready; capture: the lead of the moment
    // named.
    QString RigAction;
    bool Force = false;
    int LeadMs = 250;
    // node: how many of its latest release records the broker keeps.
    int KeepRecords = 10000;
};

// Parses the arguments after the program name. False with a one-line reason
// in error when they are not usable (the caller prints it with the usage).
bool ParseCliArguments(const QStringList& arguments, CCliOptions& options, QString& error);

// The help text of a command ("" for the overview).
QString CliUsage(const QString& command);

// A local time as --since takes it; invalid when the text is none of its forms.
QDateTime ParseCliTime(const QString& text);
