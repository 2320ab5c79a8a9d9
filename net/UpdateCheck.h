#pragma once
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// The product's web addresses, fixed when the program is built.
QString ProductWebServer();      // e.g. "https://www.kestrova.example"
QString ProductPageAddress();    // the product's page on that server
QString SupportMailAddress();    // the support mailbox, without "mailto:"

// Where the update check reads the version file: the web server (or the
// server named by the environment variable SHUTTERLANE_UPDATE_URL) followed by
// "/shutterlane/curversion.txt".
QString UpdateVersionFileAddress();

// A version text such as "0.9.10.0" as its numbers, or nothing when the text
// is not one to four dot-separated decimal numbers.
std::optional<QList<quint32>> ParseVersion(const QString& text);
// True when candidate names a later version than running, compared number by
// number (a missing number counts as 0). A text that is not a version is
// never newer.
bool IsNewerVersion(const QString& candidate, const QString& running);
// The download address of a version file as a URL, if it is one the program
// may hand to the browser: http or https with a host. Anything else (a local
// path, file:, a program) is refused.
std::optional<QUrl> SafeDownloadUrl(const QString& address);

// The update-check record: reads the two-line version file from the web server
// and tells whether it names a newer version than the running one. The
// downloaded text is only ever data: compared as a version and, at most,
// handed to the browser as a web address.
class CUpdateCheck
{
public:
    explicit CUpdateCheck(QString versionFileAddress);
    virtual ~CUpdateCheck();

    // True when the version file names a newer version; then NewestVersion and
    // DownloadAddress hold its two lines. False otherwise, and FailureText
    // says why when no version file could be read at all.
    bool CheckForUpdate(const QString& runningVersion);

    QString GetVersionFileAddress() const { return VersionFileAddress; }
    QString GetNewestVersion() const { return NewestVersion; }
    QString GetDownloadAddress() const { return DownloadAddress; }
    // Empty when the last check read a version file.
    QString GetFailureText() const { return FailureText; }

    // How long a check may wait for the whole answer.
    int TimeoutMs = 10000;
    // A larger answer is not a version file.
    static constexpr qint64 kMaxVersionFileBytes = 64 * 1024;

    // The two lines of a version file: carriage returns dropped, a line feed
    // ends a line, missing lines empty.
    static QStringList SplitVersionFile(const QByteArray& body);

private:
    // The body of the version file, or nothing (FailureText set).
    std::optional<QByteArray> Download();

    QString VersionFileAddress;
    QString NewestVersion;
    QString DownloadAddress;
    QString FailureText;
};

// The command "Check for updates...": runs the check with the running version
// and tells the user the outcome through Prompt(). On Yes to a newer version,
// openInBrowser gets the download address if it is a web address; any other
// address is refused with a message. busy(true) and busy(false) bracket the
// wait for the server.
void RunUpdateCheckCommand(CUpdateCheck& check, const QString& runningVersion,
                           const std::function<bool(const QUrl&)>& openInBrowser,
                           const std::function<void(bool)>& busy = {});
