/*
 * Fetches a small text file from the product's web server, compares the version on its first line
 * with the running one and, if the user agrees, hands the address on its second line to the
 * browser callback. RunUpdateCheckCommand drives CUpdateCheck::CheckForUpdate, which clears the
 * last result, waits in Download and then fills either the version and address or, after a failed
 * fetch, FailureText. The command reads these members back to choose its message.
 */
#include "UpdateCheck.h"

#include "base/Prompt.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

#ifndef SHUTTERLANE_WEB_SERVER
#define SHUTTERLANE_WEB_SERVER "https://www.kestrova.example"
#endif
#ifndef SHUTTERLANE_PRODUCT_PAGE
#define SHUTTERLANE_PRODUCT_PAGE "https://www.kestrova.example/shutterlane/"
#endif
#ifndef SHUTTERLANE_SUPPORT_ADDRESS
#define SHUTTERLANE_SUPPORT_ADDRESS "support@kestrova.example"
#endif

namespace {

const QString kVersionFilePath = QStringLiteral("/shutterlane/curversion.txt");
const QString kCheckCaption = QStringLiteral("Check Version");

bool IsWebUrl(const QUrl& url)
{
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// At most this many characters of a server-supplied text go into a message.
QString Shortened(const QString& text)
{
    constexpr int kShownChars = 200;
    return text.size() > kShownChars ? text.left(kShownChars) + QStringLiteral("...") : text;
}

} // namespace

QString ProductWebServer() { return QStringLiteral(SHUTTERLANE_WEB_SERVER); }
QString ProductPageAddress() { return QStringLiteral(SHUTTERLANE_PRODUCT_PAGE); }
QString SupportMailAddress() { return QStringLiteral(SHUTTERLANE_SUPPORT_ADDRESS); }

QString UpdateVersionFileAddress()
{
    QString server = qEnvironmentVariable("SHUTTERLANE_UPDATE_URL");
    if (server.isEmpty())
        server = ProductWebServer();
    // kVersionFilePath brings its own leading slash, so every trailing one goes. A value of
    // nothing but slashes ends up empty, and Download then refuses the bare path as no web
    // address.
    while (server.endsWith(QLatin1Char('/')))
        server.chop(1);
    return server + kVersionFilePath;
}

std::optional<QList<quint32>> ParseVersion(const QString& text)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() > 4)
        return std::nullopt;
    QList<quint32> numbers;
    for (const QString& part : parts) {
        // Plain ASCII digits only, and few enough of them to fit.
        if (part.isEmpty() || part.size() > 9)
            return std::nullopt;
        for (QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        // At most nine digits get here, so the largest value is 999999999, which a quint32 holds.
        numbers.append(part.toUInt());
    }
    return numbers;
}

bool IsNewerVersion(const QString& candidate, const QString& running)
{
    const auto newer = ParseVersion(candidate);
    const auto current = ParseVersion(running);
    if (!newer || !current)
        return false;
    for (int i = 0; i < 4; ++i) {
        const quint32 a = newer->value(i, 0);
        const quint32 b = current->value(i, 0);
        if (a != b)
            return a > b;
    }
    return false;
}

std::optional<QUrl> SafeDownloadUrl(const QString& address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!IsWebUrl(url))
        return std::nullopt;
    return url;
}

CUpdateCheck::CUpdateCheck(QString versionFileAddress) : VersionFileAddress(std::move(versionFileAddress))
{
}

CUpdateCheck::~CUpdateCheck() = default;

QStringList CUpdateCheck::SplitVersionFile(const QByteArray& body)
{
    QString text = QString::fromUtf8(body);
    text.remove(QLatin1Char('\r'));
    const QStringList lines = text.split(QLatin1Char('\n'));
    // value() gives an empty string past the end, so there are always two entries and
    // CheckForUpdate can index them unchecked. Further lines are dropped.
    return {lines.value(0), lines.value(1)};
}

bool CUpdateCheck::CheckForUpdate(const QString& runningVersion)
{
    // Cleared first so that an earlier outcome cannot show through. Download also relies on an
    // empty FailureText, since at its end it takes any text there as a failure.
    NewestVersion.clear();
    DownloadAddress.clear();
    FailureText.clear();

    const std::optional<QByteArray> body = Download();
    if (!body)
        return false;
    // From here on a false result leaves FailureText empty, which RunUpdateCheckCommand shows as
    // no new version rather than as an error.
    const QStringList lines = SplitVersionFile(*body);
    // A newer version without a download address offers nothing to do.
    if (!IsNewerVersion(lines[0], runningVersion) || lines[1].trimmed().isEmpty())
        return false;
    NewestVersion = lines[0].trimmed();
    DownloadAddress = lines[1].trimmed();
    return true;
}

std::optional<QByteArray> CUpdateCheck::Download()
{
    const QUrl url(VersionFileAddress, QUrl::StrictMode);
    if (!IsWebUrl(url)) {
        FailureText = QStringLiteral("The address of the version file is not a web address.");
        return std::nullopt;
    }

    QNetworkProxyFactory::setUseSystemConfiguration(true);
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    const QString agent = QCoreApplication::applicationName();
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      agent.isEmpty() ? QStringLiteral("Shutterlane") : agent);
    // Never from https down to http on a redirect.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);

    // The locals that the lambdas capture are declared after reply, and loop, the context of the
    // connections, after those. Destruction runs backwards, so loop goes first and cuts the
    // connections before body or reply disappear.
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QByteArray body;
    bool tooLarge = false;
    bool timedOut = false;
    auto take = [&] {
        // Reads at most one byte past the limit: with 65536 bytes held, one more is asked for, and
        // getting it proves the answer too large without storing the rest.
        body += reply->read(kMaxVersionFileBytes + 1 - body.size());
        if (body.size() > kMaxVersionFileBytes && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    };

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, take);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The deadline covers the whole transfer, and its abort() makes the reply emit finished, which
    // ends the loop. A reply already finished would send no further signal to end it, hence the
    // isFinished test.
    deadline.start(TimeoutMs);
    // The window keeps painting while it waits, but takes no input, so the
    // command cannot start again inside itself.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    deadline.stop();
    // Picks up bytes not yet taken through readyRead. This can still set tooLarge, so it runs
    // before the outcome is sorted out.
    if (!tooLarge && !timedOut)
        take();

    // Zero means no HTTP status at all. The order of the tests matters: abort() leaves a cancelled
    // error on the reply, so the two reasons for aborting come first, and a status such as 404
    // also sets an error, so it is reported before the generic text.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (timedOut) {
        FailureText = QStringLiteral("The server did not answer in time.");
    } else if (tooLarge) {
        FailureText = QStringLiteral("The answer of the server is larger than %1 KiB.").arg(kMaxVersionFileBytes / 1024);
    } else if (status != 0 && (status < 200 || status > 299)) {
        FailureText = QStringLiteral("The server answered with HTTP status %1.").arg(status);
    } else if (reply->error() != QNetworkReply::NoError) {
        FailureText = reply->errorString();
    } else if (status == 0) {
        FailureText = QStringLiteral("The server did not send an HTTP answer.");
    }
    if (!FailureText.isEmpty())
        return std::nullopt;
    return body;
}

void RunUpdateCheckCommand(CUpdateCheck& check, const QString& runningVersion,
                           const std::function<bool(const QUrl&)>& openInBrowser,
                           const std::function<void(bool)>& busy)
{
    if (busy)
        busy(true);
    const bool newer = check.CheckForUpdate(runningVersion);
    if (busy)
        busy(false);

    if (newer) {
        const QString question =
            QStringLiteral("A new version is available:\n\nCurrent Version:\t%1\t\nNew Version:\t%2\t\n\n"
                           "Close the current application before start the installation.\nStart download?")
                .arg(runningVersion, check.GetNewestVersion());
        if (Prompt().Show(question, QStringLiteral("New Version"), PromptIcon::Question, PromptButtons::YesNo) != IDYES)
            return;
        // Only a web address goes to the browser; the program never runs or
        // opens anything else the server names.
        if (const std::optional<QUrl> url = SafeDownloadUrl(check.GetDownloadAddress())) {
            if (openInBrowser)
                openInBrowser(*url);
        } else {
            ShowError(QStringLiteral("The download address is not a web address and is not opened:\n%1")
                          .arg(Shortened(check.GetDownloadAddress())));
        }
        return;
    }

    if (!check.GetFailureText().isEmpty()) {
        // One arg() call fills in both texts together, so a "%2" within the address is not
        // mistaken for the second place.
        Prompt().Show(QStringLiteral("The version information could not be read from %1.\n\n%2")
                          .arg(check.GetVersionFileAddress(), check.GetFailureText()),
                      kCheckCaption, PromptIcon::Warning, PromptButtons::Ok);
        return;
    }
    Prompt().Show(QStringLiteral("No new version available."), kCheckCaption, PromptIcon::Information,
                  PromptButtons::Ok);
}
