/*
 * Keeps the program's settings in memory and moves them to and from the stored profile. Load first
 * sets defaults, which also rebuilds the module folder list and the serial port list, and then
 * lays the stored values over them; Save writes the record back and syncs it. The text values and
 * camera names go through accessors that hold TextLock, while the integer fields are read and
 * written here without it. The port listing, program folder and version functions at the end work
 * without a profile.
 */
#include "base/AppSettings.h"

#include "Version.h"
#include "base/InstallLayout.h"
#include "base/Profile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QRegularExpression>

#include <algorithm>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
const QString kConfig = QStringLiteral("config");
const QString kModuleSuffix = QStringLiteral("/Nikon/Camera Control Modules");
}

// Each getter returns its own copy made under TextLock, so the caller's string stays intact when
// another thread sets a new value. The lock is released on return: two calls in a row are not one
// atomic step.
QString CAppSettings::GetImageFolder() const { std::lock_guard lock(TextLock); return ImageFolder; }
void CAppSettings::SetImageFolder(const QString& value) { std::lock_guard lock(TextLock); ImageFolder = value; }
QString CAppSettings::GetImagePrefix() const { std::lock_guard lock(TextLock); return ImagePrefix; }
void CAppSettings::SetImagePrefix(const QString& value) { std::lock_guard lock(TextLock); ImagePrefix = value; }
QString CAppSettings::GetLogfilePath() const { std::lock_guard lock(TextLock); return LogfilePath; }
void CAppSettings::SetLogfilePath(const QString& value) { std::lock_guard lock(TextLock); LogfilePath = value; }
QString CAppSettings::GetUsedCOMPort() const { std::lock_guard lock(TextLock); return UsedCOMPort; }
void CAppSettings::SetUsedCOMPort(const QString& value) { std::lock_guard lock(TextLock); UsedCOMPort = value; }
QString CAppSettings::GetHookScript() const { std::lock_guard lock(TextLock); return HookScript; }
void CAppSettings::SetHookScript(const QString& value) { std::lock_guard lock(TextLock); HookScript = value; }
QString CAppSettings::GetRemoteAddress() const { std::lock_guard lock(TextLock); return RemoteAddress; }
void CAppSettings::SetRemoteAddress(const QString& value) { std::lock_guard lock(TextLock); RemoteAddress = value; }
QString CAppSettings::GetRemoteCertificate() const { std::lock_guard lock(TextLock); return RemoteCertificate; }
void CAppSettings::SetRemoteCertificate(const QString& value) { std::lock_guard lock(TextLock); RemoteCertificate = value; }
QString CAppSettings::GetRemoteKey() const { std::lock_guard lock(TextLock); return RemoteKey; }
void CAppSettings::SetRemoteKey(const QString& value) { std::lock_guard lock(TextLock); RemoteKey = value; }
QString CAppSettings::GetJournalFile() const { std::lock_guard lock(TextLock); return JournalFile; }
void CAppSettings::SetJournalFile(const QString& value) { std::lock_guard lock(TextLock); JournalFile = value; }

QString CAppSettings::GetCameraName(const QString& identity) const
{
    std::lock_guard lock(TextLock);
    // An identity without an entry gives an empty string.
    return CameraNames.value(identity);
}

QMap<QString, QString> CAppSettings::GetCameraNames() const
{
    std::lock_guard lock(TextLock);
    return CameraNames;
}

void CAppSettings::SetCameraName(const QString& identity, const QString& name)
{
    std::lock_guard lock(TextLock);
    // An empty name deletes the entry, so the map never holds an empty name and "no name" has a
    // single form.
    if (name.isEmpty())
        CameraNames.remove(identity);
    else
        CameraNames.insert(identity, name);
}

namespace {
// Load and Save must use the same group name, or stored camera names are no longer found.
const QString kCameras = QStringLiteral("cameras");
// A model and port identity holds '/' and ':', which a settings key cannot.
QString CameraKey(const QString& identity)
{
    // For example, "A/B:1" becomes "A%2FB%3A1". Going through UTF-8 first keeps non-Latin letters,
    // and the encoded result is plain ASCII. Load reverses both steps.
    return QString::fromLatin1(identity.toUtf8().toPercentEncoding());
}
} // namespace

QString DefaultCaptureFolder()
{
    return QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
}

// Gives Load its starting values. It runs at the start of each Load, so a value left from an
// earlier load does not survive as the fallback for the fields set here.
void CAppSettings::SetDefaults()
{
    const QString pictures = DefaultCaptureFolder();
    // Without a known pictures location the image folder stays as it was instead of becoming
    // empty.
    if (!pictures.isEmpty())
        SetImageFolder(pictures);

    SetImagePrefix(QStringLiteral("img-"));
    LastModelIndex = 0;
    WriteIPTCBibble4 = 0;
    WriteIPTCXmp = 0;
    WriteIPTCXmpNoExt = 0;
    IPTCCountryLanguage = 1;
    EnableLogfile = 0;
    SetLogfilePath(QString());

    // The two system folders play the role of the camera maker's common module
    // folders, for modules the user adds; the program's own module folders
    // come last ("mod" beside the program in the build tree; installed, the
    // real camera modules' folder, then the simulated camera's). Settings
    // read again start from these, not from the earlier list.
    ModuleFolders.clear();
    // Order matters to callers that go through GetModuleFolder by index: index 0 is
    // "/usr/local/lib/Nikon/Camera Control Modules" and index 1 the same path under "/usr/lib".
    ModuleFolders.append(QStringLiteral("/usr/local/lib") + kModuleSuffix);
    ModuleFolders.append(QStringLiteral("/usr/lib") + kModuleSuffix);
    // Without a known program folder there is no folder of its own (not "/mod").
    if (!GetAppFolder().isEmpty())
        ModuleFolders.append(OwnModuleFolders());

    DurationTriggerCOMPort = 1000;
    TriggerCOMPort = 0;
    RecordAtLiveViewRate = 0;
    SetHookScript(QString());
    RemoteAccess = 0;
    SetRemoteAddress(kDefaultRemoteAddress);
    SetRemoteCertificate(QString());
    SetRemoteKey(QString());
    SetJournalFile(QString());
    CameraFileToken = 0;
    {
        // The map is cleared directly, not through a setter, so the lock is taken here, and the
        // braces release it at once.
        std::lock_guard lock(TextLock);
        CameraNames.clear();
    }

    ShowGrid = 0;
    ShowHistogram = 0;
    FocusPeaking = 0;
    Magnifier = 0;
    PeakingThreshold = 60;
    ShowClipping = 0;
    DarkTheme = 0;

    // The port list comes from the running system, not the profile, so each Load refreshes it. It
    // is left empty when the system has no tty class folder.
    EnumerateSerialPorts(ComPorts);
}

// Each read passes the field's current value as the fallback, so SetDefaults must come first: a
// key missing from the profile then leaves the default in place.
void CAppSettings::Load()
{
    SetDefaults();

    auto profile = OpenProfile();
    QSettings& p = *profile;
    SetImageFolder(ReadProfileString(p, kConfig, QStringLiteral("ImageFolder"), GetImageFolder()));
    SetImagePrefix(ReadProfileString(p, kConfig, QStringLiteral("ImagePrefix"), GetImagePrefix()));
    LastModelIndex = ReadProfileInt(p, kConfig, QStringLiteral("LastModelIndex"), LastModelIndex);
    WriteIPTCBibble4 = ReadProfileInt(p, kConfig, QStringLiteral("WriteIPTCBibble4"), WriteIPTCBibble4);
    IPTCCountryLanguage = ReadProfileInt(p, kConfig, QStringLiteral("IPTCCountryLanguage"), IPTCCountryLanguage);
    EnableLogfile = ReadProfileInt(p, kConfig, QStringLiteral("EnableLogfile"), EnableLogfile);
    SetLogfilePath(ReadProfileString(p, kConfig, QStringLiteral("LogfilePath"), GetLogfilePath()));
    SetUsedCOMPort(ReadProfileString(p, kConfig, QStringLiteral("UsedCOMPort"), GetUsedCOMPort()));
    DurationTriggerCOMPort = ReadProfileInt(p, kConfig, QStringLiteral("DurationTriggerCOMPort"), DurationTriggerCOMPort);
    TriggerCOMPort = ReadProfileInt(p, kConfig, QStringLiteral("TriggerCOMPort"), TriggerCOMPort);
    WriteIPTCXmp = ReadProfileInt(p, kConfig, QStringLiteral("WriteIPTCXmp"), WriteIPTCXmp);
    WriteIPTCXmpNoExt = ReadProfileInt(p, kConfig, QStringLiteral("WriteIPTCXmpNoExt"), WriteIPTCXmpNoExt);
    SetHookScript(ReadProfileString(p, kConfig, QStringLiteral("HookScript"), GetHookScript()));
    SetJournalFile(ReadProfileString(p, kConfig, QStringLiteral("JournalFile"), GetJournalFile()));
    CameraFileToken = ReadProfileInt(p, kConfig, QStringLiteral("CameraFileToken"), CameraFileToken);
    p.beginGroup(kCameras);
    // Undoes CameraKey in reverse order: percent decoding to bytes, then UTF-8 to text, so
    // "A%2FB%3A1" is "A/B:1" again. A stored empty value adds no entry, because SetCameraName
    // treats it as a removal.
    for (const QString& key : p.childKeys())
        SetCameraName(QString::fromUtf8(QByteArray::fromPercentEncoding(key.toLatin1())), p.value(key).toString());
    // An open group prefixes every key used on the QSettings object, so it must be closed before
    // the reads below.
    p.endGroup();
    RecordAtLiveViewRate = ReadProfileInt(p, kConfig, QStringLiteral("RecordAtLiveViewRate"), RecordAtLiveViewRate);
    ShowGrid = ReadProfileInt(p, kConfig, QStringLiteral("ShowGrid"), ShowGrid);
    ShowHistogram = ReadProfileInt(p, kConfig, QStringLiteral("ShowHistogram"), ShowHistogram);
    FocusPeaking = ReadProfileInt(p, kConfig, QStringLiteral("FocusPeaking"), FocusPeaking);
    Magnifier = ReadProfileInt(p, kConfig, QStringLiteral("Magnifier"), Magnifier);
    PeakingThreshold = ReadProfileInt(p, kConfig, QStringLiteral("PeakingThreshold"), PeakingThreshold);
    ShowClipping = ReadProfileInt(p, kConfig, QStringLiteral("ShowClipping"), ShowClipping);
    DarkTheme = ReadProfileInt(p, kConfig, QStringLiteral("DarkTheme"), DarkTheme);
    RemoteAccess = ReadProfileInt(p, kConfig, QStringLiteral("RemoteAccess"), RemoteAccess);
    SetRemoteAddress(ReadProfileString(p, kConfig, QStringLiteral("RemoteAddress"), GetRemoteAddress()));
    SetRemoteCertificate(ReadProfileString(p, kConfig, QStringLiteral("RemoteCertificate"), GetRemoteCertificate()));
    SetRemoteKey(ReadProfileString(p, kConfig, QStringLiteral("RemoteKey"), GetRemoteKey()));
    DefaultIptc.LoadFromProfile(p);
}

// Every key written here has to match the one Load reads, or the setting falls back to its default
// at the next start.
void CAppSettings::Save()
{
    auto profile = OpenProfile();
    QSettings& p = *profile;
    WriteProfileString(p, kConfig, QStringLiteral("ImageFolder"), GetImageFolder());
    WriteProfileString(p, kConfig, QStringLiteral("ImagePrefix"), GetImagePrefix());
    WriteProfileInt(p, kConfig, QStringLiteral("LastModelIndex"), LastModelIndex);
    WriteProfileInt(p, kConfig, QStringLiteral("WriteIPTCBibble4"), WriteIPTCBibble4);
    WriteProfileString(p, kConfig, QStringLiteral("LogfilePath"), GetLogfilePath());
    WriteProfileString(p, kConfig, QStringLiteral("UsedCOMPort"), GetUsedCOMPort());
    WriteProfileInt(p, kConfig, QStringLiteral("DurationTriggerCOMPort"), DurationTriggerCOMPort);
    WriteProfileInt(p, kConfig, QStringLiteral("TriggerCOMPort"), TriggerCOMPort);
    WriteProfileInt(p, kConfig, QStringLiteral("IPTCCountryLanguage"), IPTCCountryLanguage);
    WriteProfileInt(p, kConfig, QStringLiteral("EnableLogfile"), EnableLogfile);
    WriteProfileInt(p, kConfig, QStringLiteral("WriteIPTCXmp"), WriteIPTCXmp);
    WriteProfileInt(p, kConfig, QStringLiteral("WriteIPTCXmpNoExt"), WriteIPTCXmpNoExt);
    WriteProfileString(p, kConfig, QStringLiteral("HookScript"), GetHookScript());
    WriteProfileString(p, kConfig, QStringLiteral("JournalFile"), GetJournalFile());
    // A zero token is not written, and a value already in the profile is then left untouched: with
    // 5 stored and 0 in memory, the profile still holds 5 after Save.
    if (CameraFileToken != 0)
        WriteProfileInt(p, kConfig, QStringLiteral("CameraFileToken"), CameraFileToken);
    // The names are copied under the lock and written from the copy, so other threads are not held
    // up while the profile is changed.
    QMap<QString, QString> names;
    {
        std::lock_guard lock(TextLock);
        names = CameraNames;
    }
    // The whole group goes first. Otherwise a name removed in memory would keep its old key and
    // come back at the next Load.
    p.remove(kCameras);
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        p.setValue(kCameras + QLatin1Char('/') + CameraKey(it.key()), it.value());
    WriteProfileInt(p, kConfig, QStringLiteral("RecordAtLiveViewRate"), RecordAtLiveViewRate);
    WriteProfileInt(p, kConfig, QStringLiteral("ShowGrid"), ShowGrid);
    WriteProfileInt(p, kConfig, QStringLiteral("ShowHistogram"), ShowHistogram);
    WriteProfileInt(p, kConfig, QStringLiteral("FocusPeaking"), FocusPeaking);
    WriteProfileInt(p, kConfig, QStringLiteral("Magnifier"), Magnifier);
    WriteProfileInt(p, kConfig, QStringLiteral("PeakingThreshold"), PeakingThreshold);
    WriteProfileInt(p, kConfig, QStringLiteral("ShowClipping"), ShowClipping);
    WriteProfileInt(p, kConfig, QStringLiteral("DarkTheme"), DarkTheme);
    WriteProfileInt(p, kConfig, QStringLiteral("RemoteAccess"), RemoteAccess);
    WriteProfileString(p, kConfig, QStringLiteral("RemoteAddress"), GetRemoteAddress());
    WriteProfileString(p, kConfig, QStringLiteral("RemoteCertificate"), GetRemoteCertificate());
    WriteProfileString(p, kConfig, QStringLiteral("RemoteKey"), GetRemoteKey());
    DefaultIptc.SaveToProfile(p);
    // Writes the pending changes out now instead of leaving them to a later moment.
    p.sync();
}

QString CAppSettings::GetModuleFolder(unsigned index) const
{
    // An index past the end gives an empty string: with four folders, 3 is the last valid index
    // and 4 returns an empty one.
    return index < unsigned(ModuleFolders.size()) ? ModuleFolders.at(int(index)) : QString();
}

unsigned CAppSettings::GetModuleFolderCount() const
{
    return unsigned(ModuleFolders.size());
}

namespace {

// A built-in UART that the kernel registers whether or not the hardware is
// there answers TIOCGSERIAL with PORT_UNKNOWN; such ports are left out.
bool Is8250PortPresent(const QString& device)
{
    // O_NONBLOCK keeps open from waiting for a carrier on the line, and O_NOCTTY keeps the port
    // from becoming the program's controlling terminal.
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // A port that cannot be opened, for lack of permission too, counts as not present and is left
    // out of the list.
    if (fd < 0)
        return false;
    serial_struct info{};
    // The type is looked at only when the ioctl succeeded; a failed query also counts as not
    // present.
    const bool present = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    ::close(fd);
    return present;
}

// Orders ttyS2 before ttyS10: by the name's letters, then by its number.
bool PortLess(const QString& a, const QString& b)
{
    // The first group is lazy so that all trailing digits fall into the second: "/dev/ttyS10"
    // splits into "/dev/ttyS" and "10". A greedy group would take the digits as well and leave the
    // number empty.
    static const QRegularExpression split(QStringLiteral("^(.*?)(\\d*)$"));
    const auto ma = split.match(a), mb = split.match(b);
    if (ma.captured(1) != mb.captured(1))
        return ma.captured(1) < mb.captured(1);
    // Compared as numbers, 2 comes before 10; as text "10" would come first. A name without digits
    // counts as 0.
    return ma.captured(2).toLongLong() < mb.captured(2).toLongLong();
}

} // namespace

// Returns false only when the tty class folder does not exist. A machine without usable ports
// gives true and an empty list, and in both cases the earlier contents of ports are gone.
bool CAppSettings::EnumerateSerialPorts(QStringList& ports)
{
    ports.clear();
    const QDir ttyClass(QStringLiteral("/sys/class/tty"));
    if (!ttyClass.exists())
        return false;

    QStringList found;
    for (const QString& name : ttyClass.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        const QString driverLink = ttyClass.filePath(name) + QStringLiteral("/device/driver");
        const QFileInfo driver(driverLink);
        // Entries with no driver behind them, such as virtual consoles, are not serial ports and
        // are skipped.
        if (!driver.exists())
            continue;
        const QString device = QStringLiteral("/dev/") + name;
        // Only ports of the serial8250 driver are opened for the check. Ports of other drivers,
        // such as USB adapters, are listed without being opened, so listing them does not disturb
        // their lines.
        if (QFileInfo(driver.symLinkTarget()).fileName() == QStringLiteral("serial8250") && !Is8250PortPresent(device))
            continue;
        found.append(device);
    }
    std::sort(found.begin(), found.end(), PortLess);
    ports = found;
    return true;
}

// Takes the folder from the kernel's link to the running program, so it depends neither on the
// working directory nor on an application object. "/opt/app/bin/tool" gives "/opt/app/bin". An
// unreadable link has no slash and gives an empty string, which SetDefaults checks before adding
// the program's own module folders.
QString CAppSettings::GetAppFolder()
{
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    const int cut = exe.lastIndexOf(QLatin1Char('/'));
    return cut < 0 ? QString() : exe.left(cut);
}

QString CAppSettings::GetProductVersion()
{
    QString version = QStringLiteral(SHUTTERLANE_VERSION_RESOURCE);
    version.replace(QLatin1Char(','), QLatin1Char('.'));
    version.remove(QLatin1Char(' '));
    return version;
}
