// The rig on the command line: the node (a front end command on this
// machine's cameras) and the controller (rig status | capture | config |
// journal).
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
#include <QSet>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <tuple>
#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace {

// How long the controller waits for the broker, for the retained statuses
// after subscribing, for the nodes' clock measurements, and for their
// reports after the moment.
constexpr int kConnectTimeoutMs = 5000;
// Used in two ways: as a fixed pause after the first subscription, and in RunRigJournal as the
// silence after which the records are taken as all in.
constexpr int kRetainedSettleMs = 300;
constexpr int kSyncTimeoutMs = 5000;
// Counts from the moment of a release, not from the sending of the command. A single capture
// therefore adds its lead to it, and a series the time left until its last tick.
constexpr int kReportTimeoutMs = 15000;
constexpr int kJournalTimeoutMs = 15000;
// How long a node that stops waits for the broker to acknowledge its records.
constexpr int kRecordsTimeoutMs = 3000;
constexpr int kConfigTimeoutMs = 15000;

// Tests only: shifts a node's clock by this many milliseconds, for the
// clock estimate to correct.
const char* const kTestClockShiftVariable = "SHUTTERLANE_TEST_CLOCK_SHIFT_MS";

// Runs the event loop until done() or timeoutMs.
bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    // The condition is polled every 10 ms inside a running event loop, which also delivers the
    // link's signals meanwhile. It is called at least twice, once before the loop and once for the
    // result, so a condition that prints or changes state, as in RunRigSeries, must bear repeated
    // calls.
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
    // Asked afresh instead of remembering why the loop ended, so a condition met right at the
    // timeout still counts.
    return done();
}

// Takes microseconds and keeps all of them visible: 1234 becomes "1.234 ms".
QString Ms(double us)
{
    return QString::number(us / 1000.0, 'f', 3) + QStringLiteral(" ms");
}

QString SignedMs(double us)
{
    // A negative number brings its own minus sign, so just the plus is added: 2500 gives "+2.500
    // ms", -500 gives "-0.500 ms", and zero counts as positive.
    return (us >= 0 ? QStringLiteral("+") : QString()) + Ms(us);
}

// Gives for instance "a: STATE, 2 cameras: X (battery 80%), Y (battery 55%: PROBLEM); 12.3 GB
// free". Names and problems come from another machine and go through PrintableText before they
// reach the terminal.
QString StatusLine(const QString& node, const QJsonObject& status)
{
    QString line = node + QStringLiteral(": ") + status.value(QStringLiteral("state")).toString();
    const QJsonArray cameras = status.value(QStringLiteral("cameras")).toArray();
    // An offline node gets its state alone: cameras and free space in its status would describe a
    // time when it was still there.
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
    // Slash, plus and hash have a meaning of their own in MQTT topics, and a dot is replaced too:
    // "cam.lab" becomes "cam_lab". An empty host name falls back to "node" below.
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("_"));
    name = name.left(64);
    return name.isEmpty() ? QStringLiteral("node") : name;
}


// Looks just for the node's key, not at what it said, so a refusal ends the waiting as well as a
// success does. An empty list of nodes counts as answered at once.
bool Answered(const QStringList& nodes, const QMap<QString, QJsonObject>& answers)
{
    return std::all_of(nodes.begin(), nodes.end(), [&](const QString& node) { return answers.contains(node); });
}

// Prints each node's and camera's part of one release (label: the tick, or
// nothing for a single capture), collecting the release calls' offsets from
// the moment; false when some node or camera did not release.
bool PrintRelease(CCliOutput& output, const QStringList& nodes, const QMap<QString, QJsonObject>& reports,
                  int64_t atUs, const QString& label, std::vector<double>& starts)
{
    // Stays true until one node or camera falls short. The loops go on after a failure, so one
    // silent node does not hide what the others did.
    bool complete = true;
    for (const QString& node : nodes) {
        if (!reports.contains(node)) {
            output.Error(QStringLiteral("%1%2 did not report.").arg(label, node));
            complete = false;
            continue;
        }
        const QJsonObject report = reports.value(node);
        const QString state = report.value(QStringLiteral("state")).toString();
        // A node that missed the moment has its lateness printed and its cameras skipped: there is
        // no release to measure.
        if (state == QLatin1String("missed")) {
            output.Error(QStringLiteral("%1%2 missed the moment: %3 late.")
                             .arg(label, node, Ms(report.value(QStringLiteral("late_us")).toDouble())));
            complete = false;
            continue;
        }
        // No continue here, unlike the two cases above: some of the node's cameras may have
        // released although the node as a whole did not, and their offsets still belong in the
        // spread.
        if (state != QLatin1String("released")) {
            complete = false;
            if (report.contains(QStringLiteral("reason")))
                output.Error(QStringLiteral("%1%2 did not release: %3")
                                 .arg(label, node, PrintableText(report.value(QStringLiteral("reason")).toString())));
        }
        for (const QJsonValue& value : report.value(QStringLiteral("cameras")).toArray()) {
            const QJsonObject camera = value.toObject();
            const QString who =
                label + node + QLatin1Char('/') + PrintableText(camera.value(QStringLiteral("camera")).toString());
            if (camera.value(QStringLiteral("outcome")) != QLatin1String("released")) {
                output.Error(QStringLiteral("%1: %2 (%3)")
                                 .arg(who, camera.value(QStringLiteral("outcome")).toString(),
                                      PrintableText(camera.value(QStringLiteral("problem")).toString())));
                complete = false;
                continue;
            }
            // Both times are in microseconds. A camera started at 1002500 for the moment 1000000
            // gives 2500, printed as "+2.500 ms"; a release ahead of the moment gives a negative
            // offset.
            const double offsetUs = camera.value(QStringLiteral("started_us")).toDouble() - double(atUs);
            starts.push_back(offsetUs);
            output.Line(QStringLiteral("%1: released %2 from the moment").arg(who, SignedMs(offsetUs)));
        }
    }
    return complete;
}

// The spread of the release calls' starts; the spread over all, or nothing
// for fewer than one.
double PrintSpread(CCliOutput& output, const QString& label, const std::vector<double>& starts)
{
    // A real spread is zero or more, so -1 can tell the caller that no camera released. One camera
    // alone gives 0.
    if (starts.empty())
        return -1;
    // The distance between the first and the last release, whatever their distance from the
    // moment: offsets of -500, 300 and 1200 give 1700, printed as "1.700 ms".
    const auto [low, high] = std::minmax_element(starts.begin(), starts.end());
    output.Line(QStringLiteral("%1Spread of %2 camera%3: %4")
                    .arg(label)
                    .arg(starts.size())
                    .arg(starts.size() == 1 ? "" : "s")
                    .arg(Ms(*high - *low)));
    return *high - *low;
}

// A series: every ready node gets the whole plan and runs its grid on its
// own clock; each tick is printed as the nodes' reports come. A report the
// broker did not bring (it went away meanwhile) is named; the nodes'
// journals keep every release.
int RunRigSeries(const CCliOptions& options, CCliOutput& output, CRigController& controller, const QStringList& ready)
{
    // The texts are converted without a test of their own, so they must have been checked before.
    // The count has to be at least 1, because lastUs below subtracts one from this unsigned
    // number. An interval of "0.5" becomes 500000 microseconds; rounding keeps a product just
    // under a whole number from losing one.
    const uint32_t count = options.Count.trimmed().toUInt();
    const int64_t intervalUs = std::llround(options.Interval.trimmed().toDouble() * 1e6);
    // A start time given on the command line has millisecond precision and is scaled up; otherwise
    // the lead is added to the present, 250 ms being 250000 microseconds.
    const int64_t firstUs = options.HasAt ? options.At.toMSecsSinceEpoch() * 1000
                                          : CRigController::NowUs() + int64_t(options.LeadMs) * 1000;
    // At least 20 ms must remain before the first shot. A start that is past or nearer than that
    // is refused here, before any node has been sent the plan.
    if (firstUs < CRigController::NowUs() + 20000) {
        output.Error(QStringLiteral("The series' first shot at %1 has passed.").arg(TimeJson(firstUs / 1000)));
        return kExitCaptureFailed;
    }
    // JSON numbers are doubles. Microseconds since 1970 are around 1.7e15, below the 9.0e15 up to
    // which a double holds each whole number, so the moment survives the conversion exactly.
    const QString series = controller.Send(QStringLiteral("series"), {{QStringLiteral("at_us"), double(firstUs)},
                                                                      {QStringLiteral("count"), double(count)},
                                                                      {QStringLiteral("interval_us"), double(intervalUs)}});
    output.Line(QStringLiteral("Series %1: %2 shots %3 s apart from %4")
                    .arg(series)
                    .arg(count)
                    .arg(double(intervalUs) / 1e6)
                    .arg(TimeJson(firstUs / 1000)));
    // printed is both the count of finished ticks and the index of the next one. complete counts
    // the ticks on which every ready node released, and decides the exit code.
    uint32_t printed = 0, complete = 0;
    std::vector<double> spreads;
    // Starts as a copy of the ready nodes and shrinks as nodes refuse; ready itself stays whole,
    // so the two sizes show whether one has dropped out.
    QStringList active = ready;
    // Prints ticks strictly in order and stops at the first one still awaited, even if reports for
    // later ones are in. With all set it waits for nothing and prints what remains.
    auto printTicks = [&](bool all) {
        // A node that did not take the plan (busy, stopping) says so once.
        const QMap<QString, QJsonObject> refusals = controller.Reports(series);
        // removeAll gives a count above zero just the first time, so a refusal is printed once
        // although this runs on each poll. The node is then neither awaited nor named in the ticks
        // that follow.
        for (auto it = refusals.begin(); it != refusals.end(); ++it)
            if (active.removeAll(it.key()) > 0)
                output.Error(QStringLiteral("%1 did not take the series: %2")
                                 .arg(it.key(), PrintableText(it.value().value(QStringLiteral("reason")).toString())));
        while (printed < count) {
            const QString id = TickId(series, printed);
            // Worked out from the first shot each time, with 64-bit numbers: a first shot at
            // 1000000 and an interval of 2000000 put tick 3 at 7000000. The id counts ticks from
            // 0, the label from 1.
            const int64_t atUs = firstUs + int64_t(printed) * intervalUs;
            // A silent node can hold up the printing until 15 s after this tick's moment. Then the
            // tick is printed with that node named as not reporting, and the following ticks get
            // their turn.
            const bool due = CRigController::NowUs() > atUs + int64_t(kReportTimeoutMs) * 1000;
            if (!all && !due && !Answered(active, controller.Reports(id)))
                return;
            const QString label = QStringLiteral("[%1] ").arg(printed + 1);
            std::vector<double> starts;
            // The sizes are compared because PrintRelease knows just the active nodes: after a
            // refusal it could return true for the rest, or for no node at all, though the tick
            // was not released on every node.
            if (PrintRelease(output, active, controller.Reports(id), atUs, label, starts) && active.size() == ready.size())
                ++complete;
            // Ticks on which no camera released return -1 and stay out of the median and the
            // largest spread.
            if (const double spread = PrintSpread(output, label, starts); spread >= 0)
                spreads.push_back(spread);
            ++printed;
        }
    };
    // The last of count shots lies count - 1 intervals after the first: 10 shots 60 s apart span
    // 540 s. The reports of that last shot then get their full timeout on top.
    const int64_t lastUs = firstUs + int64_t(count - 1) * intervalUs;
    const int64_t waitMs = (lastUs - CRigController::NowUs()) / 1000 + kReportTimeoutMs;
    // The condition does the printing itself, so ticks appear while the series runs. The time
    // limit is cut to the largest int, about 24.8 days in milliseconds, since a plain conversion
    // of a longer one could turn out negative.
    WaitFor(
        [&] {
            printTicks(false);
            return printed == count;
        },
        int(std::min<int64_t>(waitMs, std::numeric_limits<int>::max())));
    // Needed after a timeout, when ticks may still be unprinted. If all are printed, it adds at
    // most a refusal that came late.
    printTicks(true);
    QString summary = QStringLiteral("Series %1: %2 of %3 ticks released on every node").arg(series).arg(complete).arg(count);
    if (!spreads.empty()) {
        // Sorting puts the largest spread last and the median in the middle. With an even number
        // the upper of the two middle values is taken: 1, 2, 3 and 9 give 3.
        std::sort(spreads.begin(), spreads.end());
        summary += QStringLiteral("; spread median %1, largest %2")
                       .arg(Ms(spreads[spreads.size() / 2]), Ms(spreads.back()));
    }
    output.Line(summary);
    if (complete != count)
        output.Error(QStringLiteral("Every node's journal keeps its releases: rig journal lists them."));
    return complete == count ? kExitSuccess : kExitCaptureFailed;
}

// Camera settings on every ready node: each sets them in order on each of
// its cameras, as config --set does on one machine, and answers with every
// camera's outcome. One line per node, camera and setting: its value now,
// or (standard error) what the camera said when it did not take it.
int RunRigConfig(const CCliOptions& options, CCliOutput& output, CRigController& controller, const QStringList& ready)
{
    // An array rather than an object, because the order of the settings matters and the same name
    // may come twice.
    QJsonArray settings;
    for (const CSettingAssignment& assignment : options.CameraSettings)
        settings.append(QJsonObject{{QStringLiteral("name"), assignment.Name}, {QStringLiteral("value"), assignment.Value}});
    const QString id = controller.Send(QStringLiteral("config"), {{QStringLiteral("settings"), settings}});
    output.Line(QStringLiteral("Config %1").arg(id));
    // The result is not looked at: after a timeout the loop below works with the replies that are
    // there and names each node without one.
    WaitFor([&] { return Answered(ready, controller.Replies(id)); }, kConfigTimeoutMs);

    int cameras = 0, complete = 0, answering = 0;
    // Needed beside the counts of cameras: a node that refuses or has no camera adds nothing to
    // either count, and 0 of 0 cameras would otherwise pass as success.
    bool everyNode = true;
    QStringList missing;
    QJsonArray nodes;
    for (const QString& node : ready) {
        if (!controller.Replies(id).contains(node)) {
            missing.append(node);
            output.Error(QStringLiteral("%1 did not answer: its cameras' settings are not known.").arg(node));
            continue;
        }
        // Counts a node that refuses the settings too, since it did answer. In the summary "on 2
        // of 3 nodes" therefore says how many replied, not how many obeyed.
        ++answering;
        const QJsonObject reply = controller.Replies(id).value(node);
        QJsonObject entry{{QStringLiteral("node"), node}};
        if (reply.contains(QStringLiteral("reason"))) {
            output.Error(QStringLiteral("%1 did not take the settings: %2")
                             .arg(node, PrintableText(reply.value(QStringLiteral("reason")).toString())));
            entry.insert(QStringLiteral("reason"), reply.value(QStringLiteral("reason")));
            nodes.append(entry);
            everyNode = false;
            continue;
        }
        const QJsonArray nodeCameras = reply.value(QStringLiteral("cameras")).toArray();
        if (nodeCameras.isEmpty()) {
            output.Error(QStringLiteral("%1 has no camera connected: nothing was set.").arg(node));
            everyNode = false;
        }
        for (const QJsonValue& value : nodeCameras) {
            const QJsonObject camera = value.toObject();
            const QString who = node + QLatin1Char('/') + PrintableText(camera.value(QStringLiteral("camera")).toString());
            const QJsonArray outcomes = camera.value(QStringLiteral("settings")).toArray();
            // Has to reach the number of settings asked for before the camera counts as complete.
            // With three asked for, two set and the third refused, it stays at 2 and the command
            // fails.
            int taken = 0;
            // The node's outcomes are matched with the request by position, so i is an index into
            // both lists; the loop after this one goes on from where the outcomes end.
            for (qsizetype i = 0; i < outcomes.size(); ++i) {
                const QJsonObject setting = outcomes.at(i).toObject();
                const QString name = PrintableText(setting.value(QStringLiteral("name")).toString());
                const QString settingValue = PrintableText(setting.value(QStringLiteral("value")).toString());
                if (setting.value(QStringLiteral("outcome")) == QLatin1String("set")) {
                    // Counted only as the setting asked for in that place.
                    if (i < options.CameraSettings.size() && name == options.CameraSettings.at(i).Name)
                        ++taken;
                    output.Line(QStringLiteral("%1: %2 = %3").arg(who, name, settingValue));
                } else {
                    output.Error(QStringLiteral("%1: %2 not set to %3: %4")
                                     .arg(who, name, settingValue,
                                          PrintableText(setting.value(QStringLiteral("problem")).toString())));
                }
            }
            // The settings after one the camera did not take were not tried.
            for (qsizetype i = outcomes.size(); i < options.CameraSettings.size(); ++i)
                output.Error(QStringLiteral("%1: %2 not tried").arg(who, options.CameraSettings.at(i).Name));
            ++cameras;
            if (taken == options.CameraSettings.size())
                ++complete;
        }
        // Holds the cameras as the node sent them, while the lines above show the same texts after
        // PrintableText.
        entry.insert(QStringLiteral("cameras"), nodeCameras);
        nodes.append(entry);
    }
    output.Line(QStringLiteral("Config %1: %2 of %3 camera%4 on %5 of %6 node%7 took every setting")
                    .arg(id)
                    .arg(complete)
                    .arg(cameras)
                    .arg(cameras == 1 ? "" : "s")
                    .arg(answering)
                    .arg(ready.size())
                    .arg(ready.size() == 1 ? "" : "s"));
    // With --json the calls of Line above print nothing, so this one object is all that standard
    // output gets. Problems have gone to standard error in both forms.
    if (options.Json)
        output.Raw(JsonLine({{QStringLiteral("rig"), options.Rig},
                             {QStringLiteral("id"), id},
                             {QStringLiteral("nodes"), nodes},
                             {QStringLiteral("missing"), QJsonArray::fromStringList(missing)}}));
    // Three things must hold: each node answered, none refused or lacked a camera, and each camera
    // took the whole list.
    return missing.isEmpty() && everyNode && complete == cameras ? kExitSuccess : kExitCaptureFailed;
}

// The rig's journal: every node that is not offline sends its releases and
// their files (since a time), and they are merged into one list in time
// order, each with the node that holds its pictures.
int RunRigJournal(const CCliOptions& options, CCliOutput& output, CRigController& controller,
                  const QMap<QString, QJsonObject>& statuses)
{
    // An offline node is not asked, as waiting for it would use up the whole timeout. It is not
    // given up either: it joins the silent nodes below, whose records are looked for on the
    // broker.
    QStringList asked, missing;
    for (auto it = statuses.begin(); it != statuses.end(); ++it) {
        if (it.value().value(QStringLiteral("state")) == QLatin1String("offline"))
            missing.append(it.key());
        else
            asked.append(it.key());
    }
    QJsonObject fields;
    // The field is left out without --since, so the request then names no limit.
    if (options.Since.isValid())
        fields.insert(QStringLiteral("since_ms"), double(options.Since.toMSecsSinceEpoch()));
    const QString id = controller.Send(QStringLiteral("journal"), fields);
    // An answer comes in numbered parts, each telling how many there are. The map is keyed by that
    // number, so a part delivered twice counts once; with 2 of 3 parts in, the node has not
    // answered yet.
    auto answered = [&](const QString& node) {
        const QMap<int, QJsonObject> parts = controller.JournalParts(id).value(node);
        return !parts.isEmpty() && parts.size() == parts.first().value(QStringLiteral("parts")).toInt();
    };
    WaitFor([&] { return std::all_of(asked.begin(), asked.end(), answered); }, kJournalTimeoutMs);

    // Time and Node repeat what is in Release, so that sorting need not look into the JSON for
    // each comparison.
    struct CRecord
    {
        QString Time;
        QString Node;
        QJsonObject Release;
    };
    std::vector<CRecord> records;
    QStringList answering, silent;
    for (const QString& node : asked) {
        // A node with just some of its parts in counts as silent, and those parts are dropped. Its
        // releases then come from the broker's records alone, so none is listed twice.
        if (!answered(node)) {
            silent.append(node);
            continue;
        }
        answering.append(node);
        for (const QJsonObject& part : controller.JournalParts(id).value(node)) {
            // A problem does not discard the part: the releases that came with it are still
            // listed.
            if (part.contains(QStringLiteral("problem")))
                output.Error(QStringLiteral("%1: %2").arg(node, PrintableText(part.value(QStringLiteral("problem")).toString())));
            for (const QJsonValue& value : part.value(QStringLiteral("releases")).toArray()) {
                QJsonObject release = value.toObject();
                // Releases from all nodes end up in one list, so each has to carry the name of the
                // node it came from.
                release.insert(QStringLiteral("node"), node);
                records.push_back({release.value(QStringLiteral("time")).toString(), node, release});
            }
        }
    }

    // A node that cannot answer (offline, killed, cut off) is listed from the
    // records it left on the broker: what the broker acknowledged of its
    // journal. They are retained, so they follow the subscription's
    // acknowledgement, and they are all in when none came for a while.
    silent += missing;
    // The offline nodes are in silent by now. From here on missing is filled anew, with the nodes
    // that left no records either.
    missing.clear();
    QStringList recorded;
    QMap<QString, int> earlier;
    std::vector<int> subscriptions;
    for (const QString& node : silent)
        subscriptions.push_back(controller.SubscribeRecords(node));
    // When each node has answered there is nothing to subscribe to, and the pause for records to
    // settle is spared.
    if (!subscriptions.empty()) {
        WaitFor([&] {
            return std::all_of(subscriptions.begin(), subscriptions.end(),
                               [&](int subscription) { return controller.IsAcknowledged(subscription); });
        }, kConnectTimeoutMs);
        // seen starts below any count, so the first poll sets the timer going even if no record
        // has come. Each later arrival starts it again: records at 0, 100 and 250 ms end the wait
        // at about 550 ms. A steady stream is cut off by the journal timeout.
        int64_t seen = -1;
        QElapsedTimer quiet;
        WaitFor([&] {
            if (controller.RecordsReceived() != seen) {
                seen = controller.RecordsReceived();
                quiet.restart();
            }
            return quiet.elapsed() >= kRetainedSettleMs;
        }, kJournalTimeoutMs);
    }
    const QString since = options.Since.isValid() ? TimeJson(options.Since.toMSecsSinceEpoch()) : QString();
    for (const QString& node : silent) {
        const QMap<QString, QJsonObject> left = controller.Records(node);
        if (left.isEmpty()) {
            missing.append(node);
            continue;
        }
        recorded.append(node);
        // Records of the node's journal as it is now: a journal started
        // afresh (damaged, deleted) counts its releases from 1 again, and the
        // records of the one before stay under the ids it has not reached.
        // The journals are told apart by when their first run began.
        QString current;
        for (const QJsonObject& record : left)
            current = std::max(current, record.value(QStringLiteral("journal")).toString());
        for (const QJsonObject& record : left) {
            if (record.value(QStringLiteral("journal")).toString() != current) {
                // Counted per node for the message at the end, so the user learns that records
                // were left out.
                ++earlier[node];
                continue;
            }
            QJsonObject release = record.value(QStringLiteral("release")).toObject();
            const QString time = release.value(QStringLiteral("time")).toString();
            // Both are texts of the same UTC form, so comparing them as text compares the times. A
            // release exactly at the limit is kept. The node's own answers had the limit sent
            // along as since_ms; records on the broker have to be filtered here.
            if (time < since)
                continue;
            release.insert(QStringLiteral("node"), node);
            // Lets a reader of the JSON tell a release known from the broker's records from one
            // the node itself reported.
            release.insert(QStringLiteral("recorded"), true);
            records.push_back({time, node, release});
        }
    }
    // The times are UTC in one fixed form: as text they sort as times.
    std::stable_sort(records.begin(), records.end(), [](const CRecord& a, const CRecord& b) {
        // The node's name decides between equal times. Releases equal in both keep the order in
        // which they were added, because the sort is stable.
        return std::tie(a.Time, a.Node) < std::tie(b.Time, b.Node);
    });
    // Both lists were filled from silent, where the nodes that gave no answer stand before the
    // offline ones; sorting brings them into one order by name.
    missing.sort();
    recorded.sort();

    int64_t stored = 0, notStored = 0;
    QSet<QString> cameras;
    for (const CRecord& record : records) {
        const QJsonObject camera = record.Release.value(QStringLiteral("camera")).toObject();
        // A set of node, serial number and model, so a camera with many releases counts once. The
        // node is part of the key: a camera moved from one node to another counts once for each,
        // and cameras without a serial number are told apart by model.
        cameras.insert(record.Node + QLatin1Char('/') + camera.value(QStringLiteral("serial")).toString() +
                       QLatin1Char('/') + camera.value(QStringLiteral("model")).toString());
        // The conditional yields one of the two counters itself, not a copy, so the addition lands
        // in it. Any state other than "stored" goes to the second.
        for (const QJsonValue& file : record.Release.value(QStringLiteral("files")).toArray())
            (file.toObject().value(QStringLiteral("state")) == QLatin1String("stored") ? stored : notStored) += 1;
    }
    if (options.Json) {
        QJsonArray releases;
        for (const CRecord& record : records)
            releases.append(record.Release);
        output.Raw(JsonLine({{QStringLiteral("rig"), options.Rig},
                             {QStringLiteral("nodes"), QJsonArray::fromStringList(answering)},
                             {QStringLiteral("recorded"), QJsonArray::fromStringList(recorded)},
                             {QStringLiteral("missing"), QJsonArray::fromStringList(missing)},
                             {QStringLiteral("releases"), releases}}));
    } else {
        QByteArray text;
        for (const CRecord& record : records) {
            const QJsonObject& release = record.Release;
            const QJsonObject camera = release.value(QStringLiteral("camera")).toObject();
            // The serial number tells apart two bodies of one model, so it is preferred; the model
            // stands in when the release has none.
            const QString body = camera.contains(QStringLiteral("serial")) ? camera.value(QStringLiteral("serial")).toString()
                                                                           : camera.value(QStringLiteral("model")).toString();
            QString line = QStringLiteral("%1 %2/%3 %4 %5")
                               .arg(record.Time, record.Node, PrintableText(body),
                                    PrintableText(release.value(QStringLiteral("source")).toString()),
                                    PrintableText(release.value(QStringLiteral("outcome")).toString()));
            // Ticks count from 0 in the JSON and from 1 in what people read: tick 0 is shown as
            // "tick 1", like the [1] label while a series runs.
            if (release.contains(QStringLiteral("tick")))
                line += QStringLiteral(" tick %1").arg(release.value(QStringLiteral("tick")).toInteger() + 1);
            if (release.contains(QStringLiteral("detail")))
                line += QStringLiteral(" (%1)").arg(PrintableText(release.value(QStringLiteral("detail")).toString()));
            text += (line + QLatin1Char('\n')).toLocal8Bit();
            for (const QJsonValue& value : release.value(QStringLiteral("files")).toArray()) {
                const QJsonObject file = value.toObject();
                // A file without a path on the node is shown by its place on the camera.
                QString where = file.contains(QStringLiteral("path")) ? file.value(QStringLiteral("path")).toString()
                                                                       : file.value(QStringLiteral("camera_path")).toString();
                QString fileLine = QStringLiteral("    %1 on %2: %3").arg(PrintableText(where), record.Node,
                                                                       PrintableText(file.value(QStringLiteral("state")).toString()));
                if (file.contains(QStringLiteral("size")))
                    fileLine += QStringLiteral(", %1 bytes").arg(file.value(QStringLiteral("size")).toInteger());
                if (file.contains(QStringLiteral("sha256")))
                    fileLine += QStringLiteral(", SHA-256 ") + PrintableText(file.value(QStringLiteral("sha256")).toString());
                text += (fileLine + QLatin1Char('\n')).toLocal8Bit();
            }
            // Passed on in pieces of a little over 65536 bytes, so the text of a long journal does
            // not build up in memory as a whole.
            if (text.size() > (1 << 16)) {
                output.Raw(text);
                text.clear();
            }
        }
        // The rest has to go out before the summary line. Raw does nothing with an empty text, so
        // a list that ended right at a piece's limit needs no test.
        output.Raw(text);
        // Nodes known from their records count as covered: 2 that answered, 1 with records and 1
        // without give "3 of 4 nodes".
        output.Line(QStringLiteral("%1 releases of %2 cameras on %3 of %4 nodes; %5 files stored, %6 not stored")
                        .arg(records.size())
                        .arg(cameras.size())
                        .arg(answering.size() + recorded.size())
                        .arg(answering.size() + recorded.size() + missing.size())
                        .arg(stored)
                        .arg(notStored));
    }
    // Tells a node that was offline from the start from one that was asked and stayed silent, by
    // the statuses taken before the request.
    auto stateOf = [&](const QString& node) {
        const QString state = statuses.value(node).value(QStringLiteral("state")).toString();
        return state == QLatin1String("offline") ? state : QStringLiteral("no answer");
    };
    for (const QString& node : recorded) {
        output.Error(QStringLiteral("%1 did not answer (%2): its releases are listed from the records it left on the "
                                    "broker, which may lack its last changes.")
                         .arg(node, stateOf(node)));
        if (earlier.value(node) > 0)
            output.Error(QStringLiteral("%1: %2 records of an earlier journal of the node were left out.")
                             .arg(node)
                             .arg(earlier.value(node)));
    }
    for (const QString& node : missing)
        output.Error(QStringLiteral("%1 did not answer (%2) and left no records on the broker: its releases are not in "
                                    "this list.")
                         .arg(node, stateOf(node)));
    // Releases taken from the broker's records are listed but still make the command fail, since
    // they may lack the newest ones; a script can thus tell a full journal from a partial one.
    return missing.isEmpty() && recorded.isEmpty() ? kExitSuccess : kExitCaptureFailed;
}
} // namespace

// Fills broker for both the node and the controller. On failure it returns the exit code and
// leaves the message in error for the caller to print. Without a password file the password is
// left as it was.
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
    // The mask 077 covers the rights of group and others. Mode 0640 leaves 040 and is refused,
    // with the message showing it in octal as 0640; 0600 and 0400 leave zero and pass. This comes
    // before the file is opened, so a refused file is not read.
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
    // Takes the first line, at most 4096 bytes, without its line end, which an editor adds and
    // which is no part of the password. Spaces are kept.
    broker.Password = QString::fromUtf8(file.readLine(4096)).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
    return kExitSuccess;
}

// Runs the node until an interrupt or a refused login, then winds down in a fixed order: take no
// new capture, finish the one taken on, store its pictures, hand over its records, announce
// offline, stop the link. Each step needs the link or the cameras that a later one gives up.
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
        // Milliseconds in the variable, microseconds in the node: 250 becomes 250000. A value that
        // is no number counts as 0.
        shiftUs = int64_t(qEnvironmentVariableIntValue(kTestClockShiftVariable)) * 1000;
        Output.Error(QStringLiteral("Test only: the node's clock is shifted by %1 ms (%2).")
                         .arg(shiftUs / 1000)
                         .arg(QLatin1String(kTestClockShiftVariable)));
    }
    const QString name = Options.NodeName.isEmpty() ? DefaultNodeName() : Options.NodeName;
    CMqttLink link;
    // Declared after the link it refers to, so it is destroyed first and does not outlive it.
    CRigNode node(*Cameras, link, Options.Rig, name, App().Settings.GetImageFolder(), shiftUs);
    node.KeepRecords(Options.KeepRecords);
    connect(&node, &CRigNode::Note, this, [this](const QString& text) { Output.Line(text); });
    connect(&node, &CRigNode::Dropped, this, [this](const QString& text) { Output.Error(text); });
    bool refused = false;
    connect(&link, &CMqttLink::LoginRefused, this, [&](const QString& reason) {
        Output.Error(QStringLiteral("The broker refused the login: %1").arg(reason));
        // Set before Wake, so the wait below finds the flag when it looks at its condition again.
        refused = true;
        Wake();
    });
    ApplyFileOptions();
    node.PrepareLink();
    // The client id is built from the node's name, and an MQTT broker keeps one connection per id.
    // Two nodes with the same name at one broker would push each other off, so names have to
    // differ there, even between rigs.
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
    // -1 sets no time limit. The last number is the interrupt that ends the wait: the first one
    // here, the second for the finishing work below, and a third for the farewell.
    WaitUntil([&] { return refused; }, -1, 1);
    if (refused)
        return kExitBrokerRefused;
    // Ctrl+C or SIGTERM: a capture already taken on (its moment may still be
    // ahead) is released and its pictures stored before the node goes; it
    // takes no new one meanwhile. A second interrupt stops waiting.
    node.Leave();
    // No time limit, as the moment of a capture already taken on may lie any distance ahead. The
    // releases come first because the next wait looks at the shots they leave pending.
    WaitUntil([&] { return !Cameras->IsReleasingAll(); }, -1, 2);
    WaitUntil([&] { return !AnyShotPending(); }, kTransferIdleTimeoutMs, 2);
    // The records of those pictures go to the broker before the node does
    // (what does not is handed on when it is connected next).
    connect(&link, &CMqttLink::Published, this, [this] { Wake(); });
    // A lost connection ends the wait at once, since no acknowledgement could come over it.
    WaitUntil([&] { return !link.IsConnected() || node.RecordsHandedOn(); }, kRecordsTimeoutMs, 2);
    // Going away announced: offline at once rather than when the broker
    // notices the connection gone.
    if (link.IsConnected()) {
        bool sent = false;
        const int mid = node.PublishOffline();
        connect(&link, &CMqttLink::Published, this, [&](int published) {
            // Records may still be acknowledged at this point, so the id is compared: another
            // message's acknowledgement must not pass for that of the farewell. Once true, the
            // flag stays true.
            sent = sent || published == mid;
            Wake();
        });
        // Stopping the link right after publishing could cut the message off before it is out, so
        // up to 2 s are given to its acknowledgement.
        WaitUntil([&] { return sent; }, 2000, 3);
    }
    link.Stop();
    return kExitSuccess;
}

// Connects, subscribes and collects the nodes' statuses, then branches. status and journal work
// with whatever nodes are known; config and capture first need ready ones; capture alone goes on
// to measure the clocks. A returned code other than success has had its reason printed.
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
    QStringList problems;
    QObject::connect(&link, &CMqttLink::Problem, [&](QString reason) {
        // The reasons are joined with semicolons inside a sentence that ends with its own full
        // stop, so theirs are cut off. Repeated attempts can give the same reason again; it is
        // kept once.
        while (reason.endsWith(QLatin1Char('.')))
            reason.chop(1);
        if (!problems.contains(reason))
            problems.append(reason);
    });
    int subscription = -1;
    bool subscribed = false;
    // Subscribing in this handler means that a connection made anew subscribes again. The id is
    // remembered so that the next handler knows the acknowledgement of this very subscription.
    QObject::connect(&link, &CMqttLink::Connected, [&] { subscription = controller.Subscribe(); });
    QObject::connect(&link, &CMqttLink::Subscribed, [&](int mid) { subscribed = subscribed || mid == subscription; });
    // Several controllers may run at once (a series, and rig status beside
    // it): each has a client id of its own, or the broker would drop one.
    const QString clientId = QStringLiteral("shutterlane-rig-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    if (!link.Start(broker, clientId, error)) {
        output.Error(error);
        return kExitFailure;
    }
    // Waiting for the subscription covers the connection too, as it cannot be acknowledged without
    // one. A refused login ends the wait early.
    WaitFor([&] { return subscribed || refused; }, kConnectTimeoutMs);
    // Tested before the missing subscription, which a refusal also leaves behind: otherwise a
    // wrong password would be reported as a broker out of reach.
    if (refused)
        return kExitBrokerRefused;
    if (!subscribed) {
        // With TLS the reason is most of the message (a certificate refused).
        output.Error(QStringLiteral("The broker at %1:%2 could not be reached%3.")
                         .arg(broker.Host)
                         .arg(broker.Port)
                         .arg(problems.isEmpty() ? QString() : QStringLiteral(": ") + PrintableText(problems.join(QStringLiteral("; ")))));
        return kExitBrokerUnreachable;
    }
    // The retained statuses follow the subscription's acknowledgement.
    WaitFor([] { return false; }, kRetainedSettleMs);

    // A copy taken once: nodes that come or go later do not change what is printed or asked from
    // here on.
    const QMap<QString, QJsonObject> statuses = controller.Statuses();
    // Succeeds even when no node is known, because the question has been answered.
    if (options.RigAction == QLatin1String("status")) {
        if (statuses.isEmpty())
            output.Line(QStringLiteral("No node of rig %1 is known to the broker.").arg(options.Rig));
        for (auto it = statuses.begin(); it != statuses.end(); ++it)
            output.Line(StatusLine(it.key(), it.value()));
        link.Stop();
        return kExitSuccess;
    }

    // Handled before the test for ready nodes: a journal can be had from a busy node, and from the
    // records of one that is offline.
    if (options.RigAction == QLatin1String("journal")) {
        const int code = RunRigJournal(options, output, controller, statuses);
        link.Stop();
        return code;
    }

    const QStringList ready = controller.ReadyNodes();
    QStringList notReady;
    for (auto it = statuses.begin(); it != statuses.end(); ++it)
        if (!ready.contains(it.key())) {
            notReady.append(it.key());
            output.Line(QStringLiteral("Not ready: ") + StatusLine(it.key(), it.value()));
        }
    const bool config = options.RigAction == QLatin1String("config");
    // Comes before the test of --force, which can leave nodes out but cannot help when there is
    // none to work with.
    if (ready.isEmpty()) {
        output.Error(QStringLiteral("No node of rig %1 is ready: nothing was %2.")
                         .arg(options.Rig, config ? QStringLiteral("set") : QStringLiteral("released")));
        link.Stop();
        return kExitCaptureFailed;
    }
    // With a and b ready and c offline, nothing starts unless --force is given; then a and b go
    // ahead without c. This keeps a rig from releasing with a gap nobody noticed.
    if (!notReady.isEmpty() && !options.Force) {
        output.Error(QStringLiteral("Not started: %1 not ready (--force %2 the ready nodes alone).")
                         .arg(notReady.join(QStringLiteral(", ")),
                              config ? QStringLiteral("sets the settings on") : QStringLiteral("releases")));
        link.Stop();
        return kExitCaptureFailed;
    }
    // Settings are not tied to a moment, so this leaves before the clocks are measured.
    if (config) {
        const int code = RunRigConfig(options, output, controller, ready);
        link.Stop();
        return code;
    }

    // Every ready node measures its clock against this one first.
    const QString sync = controller.Send(QStringLiteral("sync"));
    WaitFor([&] { return Answered(ready, controller.Replies(sync)); }, kSyncTimeoutMs);
    for (const QString& node : ready) {
        // A node without a reply gives an empty object here. That is a warning and no reason to
        // stop: the node stays in ready and is still expected to release.
        const QJsonObject reply = controller.Replies(sync).value(node);
        if (reply.isEmpty())
            output.Error(QStringLiteral("%1 did not measure its clock: it releases on its last estimate.").arg(node));
        else
            output.Line(QStringLiteral("%1: clock offset %2 (best round trip %3)")
                            .arg(node, SignedMs(reply.value(QStringLiteral("offset_us")).toDouble()),
                                 Ms(reply.value(QStringLiteral("round_trip_us")).toDouble())));
    }

    if (options.Series) {
        const int code = RunRigSeries(options, output, controller, ready);
        link.Stop();
        return code;
    }
    // Taken after the clocks are measured, so the seconds spent there do not eat up the lead. With
    // the clock at 10000000 and a lead of 250 ms the moment is 10250000.
    const int64_t atUs = CRigController::NowUs() + int64_t(options.LeadMs) * 1000;
    const QString capture = controller.Send(QStringLiteral("capture"), {{QStringLiteral("at_us"), double(atUs)}});
    output.Line(QStringLiteral("Capture %1 at %2").arg(capture, TimeJson(atUs / 1000)));
    // The wait starts before the moment, so the lead is added to the reporting time: 250 and 15000
    // give 15250 ms. It ends sooner once each ready node has reported.
    WaitFor([&] { return Answered(ready, controller.Reports(capture)); }, options.LeadMs + kReportTimeoutMs);
    std::vector<double> starts;
    // Runs after a timeout as well, and then names the nodes whose reports are absent. The label
    // is empty, as there is no tick to tell apart.
    const bool complete = PrintRelease(output, ready, controller.Reports(capture), atUs, QString(), starts);
    PrintSpread(output, QString(), starts);
    link.Stop();
    return complete ? kExitSuccess : kExitCaptureFailed;
}
