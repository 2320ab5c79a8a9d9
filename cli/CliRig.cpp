// The rig on the command line: the node (a front end command on this
// machine's cameras) and the controller (rig status | capture).
#include "CliRig.h"

#include "base/AppContext.h"
#include "capture/SessionJson.h"
#include "CliConfig.h"
#include "CliFrontEnd.h"
#include "RigController.h"
#include "RigNode.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimer>

#include <algorithm>
#include <sys/stat.h>

namespace {

// How long the controller waits for the broker, for the retained statuses
// after subscribing, for the nodes' clock measurements, and for their
// reports after the moment.
constexpr int kConnectTimeoutMs = 5000;
constexpr int kRetainedSettleMs = 300;
constexpr int kSyncTimeoutMs = 5000;
constexpr int kReportTimeoutMs = 15000;

// Tests only: shifts a node's clock by this many milliseconds, for the
// clock estimate to correct.
const char* const kTestClockShiftVariable = "SHUTTERLANE_TEST_CLOCK_SHIFT_MS";

// Runs the event loop until done() or timeoutMs.
bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer check;
    check.setInterval(10);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || elapsed.elapsed() >= timeoutMs)
            loop.quit();
    });
    check.start();
    if (!done())
        loop.exec();
    return done();
}

QString Ms(double us)
{
    return QString::number(us / 1000.0, 'f', 3) + QStringLiteral(" ms");
}

QString SignedMs(double us)
{
    return (us >= 0 ? QStringLiteral("+") : QString()) + Ms(us);
}

QString StatusLine(const QString& node, const QJsonObject& status)
{
    QString line = node + QStringLiteral(": ") + status.value(QStringLiteral("state")).toString();
    const QJsonArray cameras = status.value(QStringLiteral("cameras")).toArray();
    if (status.value(QStringLiteral("state")) != QLatin1String("offline")) {
        QStringList names;
        for (const QJsonValue& camera : cameras) {
            const QJsonObject object = camera.toObject();
            QString text = PrintableText(object.value(QStringLiteral("camera")).toString()) + QStringLiteral(" (battery ") +
                           QString::number(object.value(QStringLiteral("battery")).toInt()) + QStringLiteral("%");
            if (object.contains(QStringLiteral("problem")))
                text += QStringLiteral(": ") + PrintableText(object.value(QStringLiteral("problem")).toString());
            names.append(text + QLatin1Char(')'));
        }
        line += QStringLiteral(", %1 camera%2").arg(cameras.size()).arg(cameras.size() == 1 ? "" : "s");
        if (!names.isEmpty())
            line += QStringLiteral(": ") + names.join(QStringLiteral(", "));
        if (status.contains(QStringLiteral("free_bytes")))
            line += QStringLiteral("; %1 GB free")
                        .arg(status.value(QStringLiteral("free_bytes")).toDouble() / 1e9, 0, 'f', 1);
    }
    return line;
}

// This machine's name as a node name: what a topic level may hold.
QString DefaultNodeName()
{
    QString name = QSysInfo::machineHostName();
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("_"));
    name = name.left(64);
    return name.isEmpty() ? QStringLiteral("node") : name;
}

} // namespace

int BrokerFromCli(const CCliOptions& options, CBrokerOptions& broker, QString& error)
{
    if (!ParseBrokerAddress(options.Broker, broker, error))
        return kExitBadArguments;
    broker.User = options.BrokerUser;
    broker.CaFile = options.CaFile;
    broker.CertFile = options.CertFile;
    broker.KeyFile = options.KeyFile;
    if (options.PasswordFile.isEmpty())
        return kExitSuccess;
    struct stat info {};
    if (::stat(QFile::encodeName(options.PasswordFile).constData(), &info) != 0) {
        error = QStringLiteral("The password file %1 cannot be read.").arg(options.PasswordFile);
        return kExitBadArguments;
    }
    if ((info.st_mode & 077) != 0) {
        error = QStringLiteral("The password file %1 may be read by others (mode %2): it must have mode 0600.")
                    .arg(options.PasswordFile)
                    .arg(info.st_mode & 0777, 4, 8, QLatin1Char('0'));
        return kExitBadArguments;
    }
    QFile file(options.PasswordFile);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("The password file %1 cannot be read.").arg(options.PasswordFile);
        return kExitBadArguments;
    }
    broker.Password = QString::fromUtf8(file.readLine(4096)).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
    return kExitSuccess;
}

int CCliFrontEnd::RunNode()
{
    CBrokerOptions broker;
    QString error;
    if (const int code = BrokerFromCli(Options, broker, error); code != kExitSuccess) {
        Output.Error(error);
        return code;
    }
    int64_t shiftUs = 0;
    if (qEnvironmentVariableIsSet(kTestClockShiftVariable)) {
        shiftUs = int64_t(qEnvironmentVariableIntValue(kTestClockShiftVariable)) * 1000;
        Output.Error(QStringLiteral("Test only: the node's clock is shifted by %1 ms (%2).")
                         .arg(shiftUs / 1000)
                         .arg(QLatin1String(kTestClockShiftVariable)));
    }
    const QString name = Options.NodeName.isEmpty() ? DefaultNodeName() : Options.NodeName;
    CMqttLink link;
    CRigNode node(*Cameras, link, Options.Rig, name, App().Settings.GetImageFolder(), shiftUs);
    connect(&node, &CRigNode::Note, this, [this](const QString& text) { Output.Line(text); });
    connect(&node, &CRigNode::Dropped, this, [this](const QString& text) { Output.Error(text); });
    bool refused = false;
    connect(&link, &CMqttLink::LoginRefused, this, [&](const QString& reason) {
        Output.Error(QStringLiteral("The broker refused the login: %1").arg(reason));
        refused = true;
        Wake();
    });
    ApplyFileOptions();
    node.PrepareLink();
    if (!link.Start(broker, QStringLiteral("shutterlane-node-") + name, error)) {
        Output.Error(error);
        return kExitFailure;
    }
    Output.Line(QStringLiteral("Node %1 of rig %2: %3 camera%4, broker %5:%6")
                    .arg(name, Options.Rig)
                    .arg(Cameras->ConnectedCount())
                    .arg(Cameras->ConnectedCount() == 1 ? "" : "s")
                    .arg(broker.Host)
                    .arg(broker.Port));
    WaitUntil([&] { return refused; }, -1, 1);
    if (refused)
        return kExitBrokerRefused;
    // Ctrl+C or SIGTERM: a capture already taken on (its moment may still be
    // ahead) is released and its pictures stored before the node goes; it
    // takes no new one meanwhile. A second interrupt stops waiting.
    node.Leave();
    WaitUntil([&] { return !Cameras->IsReleasingAll(); }, -1, 2);
    WaitUntil([&] { return !AnyShotPending(); }, kTransferIdleTimeoutMs, 2);
    // Going away announced: offline at once rather than when the broker
    // notices the connection gone.
    if (link.IsConnected()) {
        bool sent = false;
        const int mid = node.PublishOffline();
        connect(&link, &CMqttLink::Published, this, [&](int published) {
            sent = sent || published == mid;
            Wake();
        });
        WaitUntil([&] { return sent; }, 2000, 3);
    }
    link.Stop();
    return kExitSuccess;
}

int RunRigCommand(const CCliOptions& options, CCliOutput& output)
{
    CBrokerOptions broker;
    QString error;
    if (const int code = BrokerFromCli(options, broker, error); code != kExitSuccess) {
        output.Error(error);
        return code;
    }
    CMqttLink link;
    CRigController controller(link, options.Rig);
    QObject::connect(&controller, &CRigController::Dropped, [&](const QString& text) { output.Error(text); });
    bool refused = false;
    QObject::connect(&link, &CMqttLink::LoginRefused, [&](const QString& reason) {
        output.Error(QStringLiteral("The broker refused the login: %1").arg(reason));
        refused = true;
    });
    int subscription = -1;
    bool subscribed = false;
    QObject::connect(&link, &CMqttLink::Connected, [&] { subscription = controller.Subscribe(); });
    QObject::connect(&link, &CMqttLink::Subscribed, [&](int mid) { subscribed = subscribed || mid == subscription; });
    if (!link.Start(broker, QStringLiteral("shutterlane-rig"), error)) {
        output.Error(error);
        return kExitFailure;
    }
    WaitFor([&] { return subscribed || refused; }, kConnectTimeoutMs);
    if (refused)
        return kExitBrokerRefused;
    if (!subscribed) {
        output.Error(QStringLiteral("The broker at %1:%2 could not be reached.").arg(broker.Host).arg(broker.Port));
        return kExitBrokerUnreachable;
    }
    // The retained statuses follow the subscription's acknowledgement.
    WaitFor([] { return false; }, kRetainedSettleMs);

    const QMap<QString, QJsonObject> statuses = controller.Statuses();
    if (options.RigAction == QLatin1String("status")) {
        if (statuses.isEmpty())
            output.Line(QStringLiteral("No node of rig %1 is known to the broker.").arg(options.Rig));
        for (auto it = statuses.begin(); it != statuses.end(); ++it)
            output.Line(StatusLine(it.key(), it.value()));
        link.Stop();
        return kExitSuccess;
    }

    const QStringList ready = controller.ReadyNodes();
    QStringList notReady;
    for (auto it = statuses.begin(); it != statuses.end(); ++it)
        if (!ready.contains(it.key())) {
            notReady.append(it.key());
            output.Line(QStringLiteral("Not ready: ") + StatusLine(it.key(), it.value()));
        }
    if (ready.isEmpty()) {
        output.Error(QStringLiteral("No node of rig %1 is ready: nothing was released.").arg(options.Rig));
        link.Stop();
        return kExitCaptureFailed;
    }
    if (!notReady.isEmpty() && !options.Force) {
        output.Error(QStringLiteral("Not started: %1 not ready (--force releases the ready nodes alone).")
                         .arg(notReady.join(QStringLiteral(", "))));
        link.Stop();
        return kExitCaptureFailed;
    }

    // Every ready node measures its clock against this one first.
    const QString sync = controller.Send(QStringLiteral("sync"));
    auto answered = [&](const QMap<QString, QJsonObject>& answers) {
        return std::all_of(ready.begin(), ready.end(), [&](const QString& node) { return answers.contains(node); });
    };
    WaitFor([&] { return answered(controller.Replies(sync)); }, kSyncTimeoutMs);
    for (const QString& node : ready) {
        const QJsonObject reply = controller.Replies(sync).value(node);
        if (reply.isEmpty())
            output.Error(QStringLiteral("%1 did not measure its clock: it releases on its last estimate.").arg(node));
        else
            output.Line(QStringLiteral("%1: clock offset %2 (best round trip %3)")
                            .arg(node, SignedMs(reply.value(QStringLiteral("offset_us")).toDouble()),
                                 Ms(reply.value(QStringLiteral("round_trip_us")).toDouble())));
    }

    const int64_t atUs = CRigController::NowUs() + int64_t(options.LeadMs) * 1000;
    const QString capture = controller.Send(QStringLiteral("capture"), {{QStringLiteral("at_us"), double(atUs)}});
    output.Line(QStringLiteral("Capture %1 at %2").arg(capture, TimeJson(atUs / 1000)));
    WaitFor([&] { return answered(controller.Reports(capture)); }, options.LeadMs + kReportTimeoutMs);

    bool complete = true;
    std::vector<double> starts;
    const QMap<QString, QJsonObject> reports = controller.Reports(capture);
    for (const QString& node : ready) {
        if (!reports.contains(node)) {
            output.Error(QStringLiteral("%1 did not report.").arg(node));
            complete = false;
            continue;
        }
        const QJsonObject report = reports.value(node);
        const QString state = report.value(QStringLiteral("state")).toString();
        if (state == QLatin1String("missed")) {
            output.Error(QStringLiteral("%1 missed the moment: the command came %2 late.")
                             .arg(node, Ms(report.value(QStringLiteral("late_us")).toDouble())));
            complete = false;
            continue;
        }
        if (state != QLatin1String("released"))
            complete = false;
        for (const QJsonValue& value : report.value(QStringLiteral("cameras")).toArray()) {
            const QJsonObject camera = value.toObject();
            const QString who = node + QLatin1Char('/') + PrintableText(camera.value(QStringLiteral("camera")).toString());
            if (camera.value(QStringLiteral("outcome")) != QLatin1String("released")) {
                output.Error(QStringLiteral("%1: %2 (%3)")
                                 .arg(who, camera.value(QStringLiteral("outcome")).toString(),
                                      PrintableText(camera.value(QStringLiteral("problem")).toString())));
                complete = false;
                continue;
            }
            const double offsetUs = camera.value(QStringLiteral("started_us")).toDouble() - double(atUs);
            starts.push_back(offsetUs);
            output.Line(QStringLiteral("%1: released %2 from the moment").arg(who, SignedMs(offsetUs)));
        }
    }
    if (!starts.empty()) {
        const auto [low, high] = std::minmax_element(starts.begin(), starts.end());
        output.Line(QStringLiteral("Spread of %1 camera%2: %3")
                        .arg(starts.size())
                        .arg(starts.size() == 1 ? "" : "s")
                        .arg(Ms(*high - *low)));
    }
    link.Stop();
    return complete ? kExitSuccess : kExitCaptureFailed;
}
