/*
 * Makes, checks, compares and stores the pair of tokens that open the remote. Load reads the pair
 * from the file and turns to Renew when there is no file or its text gives no valid pair. Renew
 * draws two tokens, has Store write them and only then hands them to the caller. When Load or
 * Renew fails, the caller's tokens stay as they were and error holds the reason.
 */
#include "RemoteTokens.h"

#include "base/AppContext.h"
#include "base/FileIo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kTokenBytes = 16;
// Bounds what Load reads; Store writes well under 200 bytes.
constexpr qint64 kMaxFileBytes = 1024;

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Leaves value alone when the key does not match, so Load can try both keys on each line. If a key
// comes twice, the last one counts.
bool ParseLine(const QByteArray& line, const char* key, QByteArray& value)
{
    const QByteArray prefix = QByteArray(key) + '=';
    if (!line.startsWith(prefix))
        return false;
    value = line.mid(prefix.size()).trimmed();
    return true;
}

} // namespace

// Equal tokens are refused, since a view token that equals the access token would open every
// route.
bool CRemoteTokens::IsValid() const
{
    return IsRemoteTokenForm(Access.toStdString()) && IsRemoteTokenForm(View.toStdString()) && Access != View;
}

QByteArray MakeRemoteToken()
{
    unsigned char bytes[kTokenBytes];
    size_t have = 0;
    // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on from the bytes it already has.
    while (have < kTokenBytes) {
        const ssize_t n = ::getrandom(bytes + have, kTokenBytes - have, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The empty result fails the form check, which is how Renew notices it.
            return {};
        }
        have += size_t(n);
    }
    return QByteArray(reinterpret_cast<const char*>(bytes), int(kTokenBytes)).toHex();
}

bool IsRemoteTokenForm(std::string_view text)
{
    if (text.size() != kTokenBytes * 2)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

bool SameToken(std::string_view given, std::string_view ours)
{
    // Every byte of ours is looked at whatever the given text is; only the
    // length of ours, which is no secret, decides the time.
    unsigned difference = given.size() == ours.size() ? 0u : 1u;
    // A shorter text is read as if padded with zero bytes. A longer one that begins with ours
    // still fails, because difference started at 1.
    for (size_t i = 0; i < ours.size(); ++i) {
        const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0u;
        difference |= a ^ static_cast<unsigned char>(ours[i]);
    }
    // Without the last test, an empty token of ours would match an empty given text.
    return difference == 0 && !ours.empty();
}

QString CRemoteTokenStore::DefaultPath()
{
    QByteArray folder = qgetenv("XDG_CONFIG_HOME");
    if (folder.isEmpty())
        folder = qgetenv("HOME") + "/.config";
    return QFile::decodeName(folder) + QStringLiteral("/shutterlane/remote-token");
}

bool CRemoteTokenStore::Load(CRemoteTokens& tokens, QString& error)
{
    const QByteArray path = QFile::encodeName(Path);
    // With O_NOFOLLOW a symbolic link in the file's place fails to open. The checks below use the
    // descriptor, so they hold for the very file that is read.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file leads to new tokens here; other errors, such as a denied permission,
        // are reported and the file is left alone.
        if (errno == ENOENT)
            return Renew(tokens, error);
        error = QStringLiteral("The remote token file %1 cannot be read: %2").arg(Path, ErrnoText(errno));
        return false;
    }
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = QStringLiteral("The remote token file %1 is not a regular file.").arg(Path);
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        ::close(fd);
        error = QStringLiteral("The remote token file %1 belongs to another user.").arg(Path);
        return false;
    }
    // The mask keeps the group's and others' bits: 0644 gives 044 and is narrowed, 0600 gives 0
    // and passes.
    if ((info.st_mode & 077) != 0) {
        // Someone widened it by hand: the tokens stay, the file is private again.
        if (::fchmod(fd, 0600) != 0) {
            ::close(fd);
            error = QStringLiteral("The remote token file %1 can be read by others and cannot be made private: %2")
                        .arg(Path, ErrnoText(errno));
            return false;
        }
        App().Log.Write("CRemoteTokenStore::Load() made the token file private (mode 0600)");
    }
    QFile file;
    QByteArray content;
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        content = file.read(kMaxFileBytes);
    else
        ::close(fd);

    // Parsed into a local pair, so a half-read file never reaches the caller.
    CRemoteTokens read;
    for (const QByteArray& line : content.split('\n')) {
        ParseLine(line, "access", read.Access);
        ParseLine(line, "view", read.View);
    }
    if (!read.IsValid()) {
        // Nobody can hold tokens that cannot be read: new ones lose nothing.
        App().Log.Write("CRemoteTokenStore::Load() the token file is damaged; new tokens are made");
        return Renew(tokens, error);
    }
    tokens = read;
    return true;
}

bool CRemoteTokenStore::Renew(CRemoteTokens& tokens, QString& error)
{
    CRemoteTokens made{MakeRemoteToken(), MakeRemoteToken()};
    if (!made.IsValid()) {
        error = QStringLiteral("No random numbers could be had for the remote's tokens.");
        return false;
    }
    // Stored before they are handed out, or the remote could run with tokens that the next Load
    // would not find.
    if (!Store(made, error))
        return false;
    tokens = made;
    return true;
}

bool CRemoteTokenStore::Store(const CRemoteTokens& tokens, QString& error)
{
    const QString folder = QFileInfo(Path).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        const QByteArray encoded = QFile::encodeName(folder);
        // mkpath makes the parents with default permissions; the last folder is left to mkdir,
        // which sets 0700.
        QDir().mkpath(QFileInfo(folder).absolutePath());
        if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) {
            error = QStringLiteral("The folder %1 for the remote's tokens cannot be made: %2")
                        .arg(folder, ErrnoText(errno));
            return false;
        }
    }
    const QByteArray content = "# Shutterlane's remote access tokens. Keep this file private.\naccess=" +
                               tokens.Access + "\nview=" + tokens.View + "\n";
    // ReplaceFile returns 0 on success, otherwise an error number for the message.
    if (const int failed = ReplaceFile(QFile::encodeName(Path), content, 0600)) {
        error = QStringLiteral("The remote token file %1 cannot be written: %2").arg(Path, ErrnoText(failed));
        return false;
    }
    return true;
}
