// The rig end to end: a real mosquitto on a free loopback port with a
// configuration and password file of the test's own, nodes and the
// controller as real shutterlane-cli processes with two simulated cameras
// each, and mosquitto_pub for messages no controller of ours would send.
#include "CliProcess.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sqlite3.h>
#include <unistd.h>

namespace {

constexpr int kExitBadArguments = 2;
constexpr int kExitCaptureFailed = 4;
constexpr int kExitBrokerRefused = 5;
constexpr int kExitBrokerUnreachable = 6;
const QString kUser = QStringLiteral("rigger");
const QString kPassword = QStringLiteral("s3cret-pass");
const QStringList kCameras = {QStringLiteral("6000001"), QStringLiteral("6000002")};

int64_t NowUs()
{
    return QDateTime::currentMSecsSinceEpoch() * 1000;
}

// The broker for the whole suite: started once, stopped at the end.
class CBroker
{
public:
    QTemporaryDir Dir;
    QProcess Process;
    int Port = 0;

    // listenerLines: more settings of the listener (TLS).
    bool Start(QString& error, const QByteArray& listenerLines = {})
    {
        {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0)) {
                error = "no free port";
                return false;
            }
            Port = probe.serverPort();
        }
        const QString passwords = Dir.filePath("passwd");
        if (QProcess::execute("mosquitto_passwd", {"-c", "-b", passwords, kUser, kPassword}) != 0) {
            error = "mosquitto_passwd (Debian package mosquitto) failed";
            return false;
        }
        QFile::setPermissions(passwords, QFile::ReadOwner | QFile::WriteOwner);
        QFile config(Dir.filePath("mosquitto.conf"));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        QByteArray text = "listener " + QByteArray::number(Port) + " 127.0.0.1\n" + listenerLines +
                          "allow_anonymous false\n"
                          "password_file " + passwords.toUtf8() + "\n"
                          "persistence false\n"
                          "set_tcp_nodelay true\n"
                          "log_dest stderr\n"
                          "log_type error\n"
                          "log_type warning\n";
        // Run as root (a container), mosquitto would change to its own user,
        // who cannot read the test's files.
        if (::getuid() == 0)
            text += "user root\n";
        config.write(text);
        config.close();
        return Launch(error);
    }

    // Starts mosquitto with the configuration written, and waits until it
    // listens.
    bool Launch(QString& error)
    {
        Process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Process.start("mosquitto", {"-c", Dir.filePath("mosquitto.conf")});
        if (!Process.waitForStarted(5000)) {
            error = "mosquitto (Debian package mosquitto) did not start";
            return false;
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, quint16(Port));
            if (socket.waitForConnected(100))
                return true;
            if (Process.state() != QProcess::Running)
                break;
            QThread::msleep(50);
        }
        error = "mosquitto did not listen on port " + QString::number(Port);
        return false;
    }

    void Stop()
    {
        if (Process.state() != QProcess::NotRunning) {
            Process.terminate();
            if (!Process.waitForFinished(5000))
                Process.kill();
            Process.waitForFinished(2000);
        }
    }

    ~CBroker() { Stop(); }
};

std::unique_ptr<CBroker> Broker;

// A throwaway certificate authority with a server certificate for 127.0.0.1
// and a client certificate, made with the openssl command (Debian package
// openssl), and a second authority that signed neither.
struct CTestCertificates
{
    QString Ca, ServerCertificate, ServerKey, ClientCertificate, ClientKey, OtherCa;

    bool Make(const QDir& dir, QString& error)
    {
        auto run = [&](const QStringList& arguments) {
            QProcess openssl;
            openssl.setProcessChannelMode(QProcess::MergedChannels);
            openssl.start("openssl", arguments);
            if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
                error = "openssl " + arguments.join(' ') + ": " + QString::fromUtf8(openssl.readAll());
                return false;
            }
            return true;
        };
        const QStringList ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        auto authority = [&](const QString& name) {
            return run(QStringList{"req", "-x509"} + ecKey +
                       QStringList{"-keyout", dir.filePath(name + ".key"), "-out", dir.filePath(name + ".crt"), "-days",
                                   "2", "-subj", "/CN=Shutterlane test " + name});
        };
        // The authority signs a certificate with the extensions in extFile.
        auto signedBy = [&](const QString& name, const QString& subject, const QByteArray& extensions) {
            QFile ext(dir.filePath(name + ".ext"));
            if (!ext.open(QIODevice::WriteOnly) || ext.write(extensions) != extensions.size())
                return false;
            ext.close();
            return run(QStringList{"req"} + ecKey +
                       QStringList{"-keyout", dir.filePath(name + ".key"), "-out", dir.filePath(name + ".csr"), "-subj",
                                   subject}) &&
                   run({"x509", "-req", "-in", dir.filePath(name + ".csr"), "-CA", dir.filePath("ca.crt"), "-CAkey",
                        dir.filePath("ca.key"), "-CAcreateserial", "-out", dir.filePath(name + ".crt"), "-days", "2",
                        "-extfile", ext.fileName()});
        };
        if (!authority("ca") || !authority("other-ca") ||
            !signedBy("server", "/CN=127.0.0.1", "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n") ||
            !signedBy("client", "/CN=rigger", "extendedKeyUsage=clientAuth\n"))
            return false;
        Ca = dir.filePath("ca.crt");
        OtherCa = dir.filePath("other-ca.crt");
        ServerCertificate = dir.filePath("server.crt");
        ServerKey = dir.filePath("server.key");
        ClientCertificate = dir.filePath("client.crt");
        ClientKey = dir.filePath("client.key");
        return true;
    }
};

QString Sha256Hex(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

// A node's journal as its file holds it: each release's id and its stored
// files' paths, and which releases' records the broker acknowledged (at
// some revision, and at the last).
struct CNodeJournal
{
    std::map<int64_t, QStringList> Releases;
    QSet<int64_t> Acknowledged;
    QSet<int64_t> AcknowledgedLast;
};

CNodeJournal ReadNodeJournal(const QString& path)
{
    CNodeJournal journal;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << qPrintable(path);
        sqlite3_close(db);
        return journal;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* select = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT r.id, r.published_revision, r.revision, coalesce(f.path, '') "
                                     "FROM releases r LEFT JOIN files f ON f.release_id = r.id AND f.state = 'stored'",
                                 -1, &select, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    while (select && sqlite3_step(select) == SQLITE_ROW) {
        const int64_t id = sqlite3_column_int64(select, 0);
        QStringList& paths = journal.Releases[id];
        const QString path = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(select, 3)));
        if (!path.isEmpty())
            paths.append(path);
        if (sqlite3_column_int64(select, 1) > 0)
            journal.Acknowledged.insert(id);
        if (sqlite3_column_int64(select, 1) == sqlite3_column_int64(select, 2))
            journal.AcknowledgedLast.insert(id);
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return journal;
}

// A node process and everything it printed so far (both streams).
struct CNode
{
    QString Name;
    QString Folder;
    QProcess Process;
    QString Seen;

    bool WaitFor(const QString& text, int timeoutMs = 15000) { return WaitForOutput(Process, Seen, text, timeoutMs); }
};

class RigTest : public ::testing::Test
{
protected:
    QTemporaryDir Dir;
    QString Rig;
    QString PasswordFile;
    std::vector<std::unique_ptr<CNode>> Nodes;

    static void SetUpTestSuite()
    {
        Broker = std::make_unique<CBroker>();
        QString error;
        if (!Broker->Start(error)) {
            Broker.reset();
            FAIL() << qPrintable(error);
        }
    }
    static void TearDownTestSuite() { Broker.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(Broker) << "no broker";
        ASSERT_TRUE(Dir.isValid());
        // Each test its own rig: retained statuses of another test's nodes
        // stay out of its listings.
        Rig = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(QDir().mkpath(Dir.filePath("home")));
        QFile sim(Dir.filePath("sim.conf"));
        ASSERT_TRUE(sim.open(QIODevice::WriteOnly));
        sim.write("CaptureDelayMs=5\nBatteryDrainSeconds=0\nCameras=2\nImageQuality=JPEG basic\n"
                  "PictureWidth=160\nPictureHeight=120\n");
        sim.close();
        PasswordFile = WritePasswordFile("password", kPassword, QFile::ReadOwner | QFile::WriteOwner);
    }

    void TearDown() override
    {
        for (const auto& node : Nodes)
            if (node->Process.state() != QProcess::NotRunning) {
                node->Process.terminate();
                EXPECT_TRUE(node->Process.waitForFinished(15000)) << qPrintable(node->Name);
                node->Seen += QString::fromUtf8(node->Process.readAll());
                EXPECT_EQ(node->Process.exitCode(), 0) << qPrintable(node->Name) << "\n" << qPrintable(node->Seen);
            }
    }

    QString WritePasswordFile(const QString& name, const QString& password, QFile::Permissions permissions)
    {
        QFile file(Dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(password.toUtf8() + "\n");
        file.close();
        file.setPermissions(permissions);
        return file.fileName();
    }

    // The broker the nodes and controllers of a test use (the suite's
    // unless a test starts its own), and the TLS options they give it.
    CBroker* Target = nullptr;
    QStringList TlsOptions;

    QString Url() const { return "mqtt://127.0.0.1:" + QString::number((Target ? Target : Broker.get())->Port); }

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", Dir.filePath("home"));
        env.insert("XDG_DATA_HOME", Dir.filePath("home"));
        env.insert("SHUTTERLANE_SIM_CONFIG", Dir.filePath("sim.conf"));
        return env;
    }

    QStringList Login(const QString& passwordFile) const
    {
        return QStringList{"--broker", Url(), "--rig", Rig, "--user", kUser, "--password-file", passwordFile} + TlsOptions;
    }

    // A node with its own capture folder, connected to the broker.
    // clockShiftMs: the node's clock that far ahead (the test-only shift).
    CNode& StartNode(const QString& name, int clockShiftMs = 0, const QStringList& options = {})
    {
        auto node = std::make_unique<CNode>();
        node->Name = name;
        node->Folder = Dir.filePath("shots-" + name);
        EXPECT_TRUE(QDir().mkpath(node->Folder));
        node->Process.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = Environment();
        if (clockShiftMs != 0)
            env.insert("SHUTTERLANE_TEST_CLOCK_SHIFT_MS", QString::number(clockShiftMs));
        StartCli(node->Process,
                 QStringList{"node", "--node", name, "--folder", node->Folder, "--prefix", "img-", "--journal",
                             Dir.filePath("journal-" + name + ".sqlite")} +
                     options + Login(PasswordFile),
                 env);
        Nodes.push_back(std::move(node));
        CNode& started = *Nodes.back();
        EXPECT_TRUE(started.WaitFor("Connected to the broker as node " + name)) << qPrintable(started.Seen);
        return started;
    }

    CCliRun RunRig(const QStringList& arguments, const QString& passwordFile = QString()) const
    {
        return RunCli(QStringList{"rig"} + arguments + Login(passwordFile.isEmpty() ? PasswordFile : passwordFile),
                      Environment(), 60000);
    }

    // Publishes as a client of the test's own would (QoS 1).
    void Publish(const QString& topic, const QByteArray& payload) const
    {
        QProcess pub;
        pub.start("mosquitto_pub", {"-h", "127.0.0.1", "-p", QString::number(Broker->Port), "-u", kUser, "-P",
                                    kPassword, "-q", "1", "-t", topic, "-s"});
        ASSERT_TRUE(pub.waitForStarted(5000)) << "mosquitto_pub (Debian package mosquitto-clients)";
        pub.write(payload);
        pub.closeWriteChannel();
        ASSERT_TRUE(pub.waitForFinished(10000));
        ASSERT_EQ(pub.exitCode(), 0) << pub.readAllStandardError().constData();
    }

    QByteArray Capture(const QString& id, int64_t atUs) const
    {
        return QString(R"({"rig":"%1","id":"%2","type":"capture","at_us":%3})").arg(Rig, id).arg(atUs).toUtf8();
    }

    QString CommandTopic() const { return "shutterlane/" + Rig + "/command"; }

    static int Pictures(const CNode& node, const QString& camera)
    {
        return FilesIn(node.Folder + "/" + camera, "img-*.jpg").size();
    }

    // Waits until every camera of the node has stored that many pictures.
    static bool WaitForPictures(const CNode& node, int count)
    {
        for (int i = 0; i < 300; ++i) {
            if (std::all_of(kCameras.begin(), kCameras.end(), [&](const QString& c) { return Pictures(node, c) >= count; }))
                return true;
            QThread::msleep(50);
        }
        return false;
    }
};

// A capture reaches both cameras of the node and the controller lists each
// with its offset; the same command delivered twice releases once; a
// command whose moment has passed is reported missed and releases nothing.
// The node's clock runs 400 ms ahead, more than the capture's lead: the
// capture is released, not missed, only because the node measured the
// offset and corrected its clock.
TEST_F(RigTest, CaptureReachesEveryCameraOnceAndNeverLate)
{
    CNode& node = StartNode("pi-1", 400);
    const CCliRun status = RunRig({"status"});
    ASSERT_EQ(status.Code, 0) << qPrintable(Details(status));
    EXPECT_TRUE(status.Out.contains("pi-1: ready, 2 cameras: 6000001 (battery 80%), 6000002 (battery 80%); "))
        << qPrintable(status.Out);

    const CCliRun capture = RunRig({"capture"});
    ASSERT_EQ(capture.Code, 0) << qPrintable(Details(capture));
    EXPECT_TRUE(capture.Out.contains("pi-1: clock offset -")) << qPrintable(capture.Out);
    for (const QString& camera : kCameras)
        EXPECT_TRUE(capture.Out.contains("pi-1/" + camera + ": released ")) << qPrintable(capture.Out);
    EXPECT_TRUE(capture.Out.contains("Spread of 2 cameras: ")) << qPrintable(capture.Out);
    ASSERT_TRUE(WaitForPictures(node, 1)) << qPrintable(node.Seen);

    // Delivered twice (as QoS 1 may): acted on once.
    const QByteArray twice = Capture("twice-1", NowUs() + 1500000);
    Publish(CommandTopic(), twice);
    Publish(CommandTopic(), twice);
    ASSERT_TRUE(node.WaitFor("Command twice-1 came again")) << qPrintable(node.Seen);
    ASSERT_TRUE(WaitForPictures(node, 2)) << qPrintable(node.Seen);
    EXPECT_EQ(node.Seen.count("Capture twice-1 in "), 1) << qPrintable(node.Seen);

    // Its moment passed two seconds ago: missed, not taken late.
    Publish(CommandTopic(), Capture("late-1", NowUs() - 2000000));
    ASSERT_TRUE(node.WaitFor("Capture late-1 missed")) << qPrintable(node.Seen);
    // The next capture takes the third picture of each camera: the late
    // command and the repeated one took none.
    ASSERT_EQ(RunRig({"capture"}).Code, 0);
    ASSERT_TRUE(WaitForPictures(node, 3)) << qPrintable(node.Seen);
    for (const QString& camera : kCameras)
        EXPECT_EQ(Pictures(node, camera), 3) << qPrintable(camera);
}

// A node told to stop (SIGTERM, as Ctrl+C) while a capture's moment is still
// ahead releases at that moment and stores the pictures before it goes; a
// capture that comes meanwhile is refused.
TEST_F(RigTest, ANodeStoppedBeforeTheMomentStillTakesAndStoresTheCapture)
{
    CNode& node = StartNode("pi-1");
    Publish(CommandTopic(), Capture("stop-1", NowUs() + 1500000));
    ASSERT_TRUE(node.WaitFor("Capture stop-1 in ")) << qPrintable(node.Seen);
    node.Process.terminate();
    ASSERT_TRUE(node.WaitFor("Interrupted")) << qPrintable(node.Seen);
    Publish(CommandTopic(), Capture("stop-2", NowUs() + 1000000));
    ASSERT_TRUE(node.Process.waitForFinished(15000)) << qPrintable(node.Seen);
    node.Seen += QString::fromUtf8(node.Process.readAll());
    EXPECT_EQ(node.Process.exitCode(), 0) << qPrintable(node.Seen);
    for (const QString& camera : kCameras)
        EXPECT_EQ(Pictures(node, camera), 1) << qPrintable(camera) << "\n" << qPrintable(node.Seen);
    EXPECT_FALSE(node.Seen.contains("Capture stop-2 in ")) << qPrintable(node.Seen);
}

// Too large, of a wrong shape, naming another rig: each dropped and logged,
// and the node goes on as before.
TEST_F(RigTest, BadMessagesChangeNothing)
{
    CNode& node = StartNode("pi-2");
    QByteArray large = Capture("large-1", NowUs() + 1000000);
    large.insert(1, "\"pad\":\"" + QByteArray(70 * 1024, 'x') + "\",");
    Publish(CommandTopic(), large);
    Publish(CommandTopic(), QString(R"({"rig":"%1","id":"shape-1","type":"capture","at_us":"now"})").arg(Rig).toUtf8());
    Publish(CommandTopic(), QString(R"({"rig":"elsewhere","id":"other-1","type":"capture","at_us":%1})")
                                .arg(NowUs() + 1000000)
                                .toUtf8());
    // Another rig's topic does not even reach the node.
    Publish("shutterlane/elsewhere/command",
            QString(R"({"rig":"elsewhere","id":"other-2","type":"capture","at_us":%1})").arg(NowUs() + 1000000).toUtf8());
    for (const char* reason : {"larger than 65536 bytes", "no whole number at_us", "not for the rig"})
        EXPECT_TRUE(node.WaitFor(reason)) << reason << "\n" << qPrintable(node.Seen);
    EXPECT_FALSE(node.Seen.contains("Capture ")) << qPrintable(node.Seen);

    const CCliRun capture = RunRig({"capture"});
    ASSERT_EQ(capture.Code, 0) << qPrintable(Details(capture));
    ASSERT_TRUE(WaitForPictures(node, 1)) << qPrintable(node.Seen);
    for (const QString& camera : kCameras)
        EXPECT_EQ(Pictures(node, camera), 1) << qPrintable(camera);
}

// A node killed shows offline through its last will; a capture then does
// not start without --force, and with it releases the ready node alone.
TEST_F(RigTest, KilledNodeShowsOfflineThroughItsLastWill)
{
    CNode& doomed = StartNode("pi-3");
    CNode& survivor = StartNode("pi-4");
    doomed.Process.kill();
    doomed.Process.waitForFinished(5000);

    CCliRun status;
    for (int attempt = 0; attempt < 50; ++attempt) {
        status = RunRig({"status"});
        if (status.Out.contains("pi-3: offline"))
            break;
        QThread::msleep(100);
    }
    EXPECT_TRUE(status.Out.contains("pi-3: offline\n")) << qPrintable(Details(status));
    EXPECT_TRUE(status.Out.contains("pi-4: ready, 2 cameras")) << qPrintable(status.Out);

    const CCliRun refused = RunRig({"capture"});
    EXPECT_EQ(refused.Code, kExitCaptureFailed) << qPrintable(Details(refused));
    EXPECT_TRUE(refused.Err.contains("Not started: pi-3 not ready")) << qPrintable(refused.Err);

    const CCliRun forced = RunRig({"capture", "--force"});
    ASSERT_EQ(forced.Code, 0) << qPrintable(Details(forced));
    ASSERT_TRUE(WaitForPictures(survivor, 1)) << qPrintable(survivor.Seen);
    for (const QString& camera : kCameras)
        EXPECT_EQ(Pictures(survivor, camera), 1) << qPrintable(camera);
    EXPECT_EQ(Pictures(doomed, kCameras.first()), 0);
}

// A node killed in the middle of a series: the broker says it is offline
// (its last will), and the rig's journal lists what the broker acknowledged
// of its journal from the records it left there, with the same files. Started
// again, the node hands on what the broker never acknowledged; stopped, its
// whole journal is listed from the broker.
TEST_F(RigTest, ANodeKilledMidSeriesLeavesItsShotsInTheRigJournal)
{
    CNode& steady = StartNode("pi-1");
    CNode& doomed = StartNode("pi-2");
    const QString doomedJournal = Dir.filePath("journal-pi-2.sqlite");
    QProcess controller;
    controller.setProcessChannelMode(QProcess::MergedChannels);
    StartCli(controller, QStringList{"rig", "capture", "--count", "10", "--interval", "0.5"} + Login(PasswordFile),
             Environment());
    ASSERT_TRUE(WaitForPictures(doomed, 3)) << qPrintable(doomed.Seen);
    doomed.Process.kill();
    ASSERT_TRUE(doomed.Process.waitForFinished(5000));

    CCliRun status;
    for (int attempt = 0; attempt < 50 && !status.Out.contains("pi-2: offline"); ++attempt)
        status = RunRig({"status"});
    EXPECT_TRUE(status.Out.contains("pi-2: offline\n")) << qPrintable(Details(status));
    // The other node shoots its series to the end (a tick a loaded machine
    // made it miss is not taken late, and is not this test's concern).
    ASSERT_TRUE(steady.WaitFor(" missed\n", 20000)) << qPrintable(steady.Seen);
    const QRegularExpressionMatch ended =
        QRegularExpression(": (\\d+) of 10 released, (\\d+) missed\n").match(steady.Seen);
    ASSERT_TRUE(ended.hasMatch()) << qPrintable(steady.Seen);
    const int steadyReleased = ended.captured(1).toInt();
    EXPECT_EQ(steadyReleased + ended.captured(2).toInt(), 10);
    EXPECT_GE(steadyReleased, 5) << qPrintable(steady.Seen);
    ASSERT_TRUE(controller.waitForFinished(30000));
    EXPECT_EQ(controller.exitCode(), kExitCaptureFailed) << qPrintable(QString::fromUtf8(controller.readAll()));
    ASSERT_TRUE(WaitForPictures(steady, steadyReleased)) << qPrintable(steady.Seen);

    // What the rig's journal lists of a node: each release's id and the
    // stored files' hashes by path; checked against the files on disk.
    auto listed = [&](const QString& node, int expectedCode) {
        // The steady node's hashes are computed after its files are stored:
        // asked until all of its releases list them.
        CCliRun journal;
        QJsonObject document;
        for (int attempt = 0; attempt < 50; ++attempt) {
            journal = RunRig({"journal", "--json"});
            document = QJsonDocument::fromJson(journal.Out.toUtf8()).object();
            const QJsonArray all = document.value("releases").toArray();
            if (std::count_if(all.begin(), all.end(), [](const QJsonValue& release) {
                    return release["node"] == "pi-1" && release["files"][0]["sha256"].isString();
                }) >= 2 * steadyReleased)
                break;
            QThread::msleep(100);
        }
        EXPECT_EQ(journal.Code, expectedCode) << qPrintable(Details(journal));
        EXPECT_EQ(document.value("nodes").toArray(), QJsonArray{"pi-1"});
        EXPECT_EQ(document.value("recorded").toArray(), QJsonArray{"pi-2"});
        std::map<int64_t, QStringList> releases;
        for (const QJsonValue& value : document.value("releases").toArray()) {
            const QJsonObject release = value.toObject();
            if (release.value("node") != node)
                continue;
            EXPECT_TRUE(release.value("recorded").toBool());
            EXPECT_EQ(releases.count(release.value("id").toInteger()), 0u) << "each release once";
            QStringList& paths = releases[release.value("id").toInteger()];
            for (const QJsonValue& file : release.value("files").toArray()) {
                const QJsonObject object = file.toObject();
                if (object.value("state") != "stored")
                    continue;
                paths.append(object.value("path").toString());
                if (object.contains("sha256")) {
                    EXPECT_EQ(object.value("sha256").toString(), Sha256Hex(paths.back())) << qPrintable(paths.back());
                }
            }
        }
        return releases;
    };

    const CNodeJournal killed = ReadNodeJournal(doomedJournal);
    EXPECT_GE(killed.Acknowledged.size(), 4) << "two ticks of two cameras, at least";
    const std::map<int64_t, QStringList> left = listed("pi-2", kExitCaptureFailed);
    for (const int64_t id : killed.Acknowledged) {
        ASSERT_EQ(left.count(id), 1u) << "release " << id << " acknowledged and not listed";
        if (killed.AcknowledgedLast.contains(id)) {
            EXPECT_EQ(left.at(id), killed.Releases.at(id)) << "release " << id;
        }
    }

    CNode& again = StartNode("pi-2");
    CNodeJournal restarted;
    for (int attempt = 0; attempt < 100; ++attempt) {
        restarted = ReadNodeJournal(doomedJournal);
        if (size_t(restarted.AcknowledgedLast.size()) == restarted.Releases.size())
            break;
        QThread::msleep(100);
    }
    again.Process.terminate();
    ASSERT_TRUE(again.Process.waitForFinished(15000));
    restarted = ReadNodeJournal(doomedJournal);
    EXPECT_EQ(size_t(restarted.AcknowledgedLast.size()), restarted.Releases.size()) << qPrintable(again.Seen);
    EXPECT_GE(restarted.Releases.size(), 6u);
    EXPECT_EQ(listed("pi-2", kExitCaptureFailed), restarted.Releases);

    // A new journal in its place counts its releases from 1 again: its
    // records replace the old ones of those ids, and the old ones above are
    // not taken for its releases.
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(doomedJournal + suffix);
    CNode& afresh = StartNode("pi-2");
    const CCliRun capture = RunRig({"capture"});
    ASSERT_EQ(capture.Code, 0) << qPrintable(Details(capture));
    ASSERT_TRUE(WaitForPictures(afresh, 2)) << qPrintable(afresh.Seen);
    afresh.Process.terminate();
    ASSERT_TRUE(afresh.Process.waitForFinished(15000));
    const CNodeJournal fresh = ReadNodeJournal(doomedJournal);
    ASSERT_EQ(fresh.Releases.size(), 2u);
    EXPECT_EQ(listed("pi-2", kExitCaptureFailed), fresh.Releases);
}

// A series: each node gets the whole plan and shoots it on its own clock
// (one node's runs 300 ms ahead, corrected); the controller prints every
// tick's cameras and spread. The rig's journal then lists every release of
// every camera of both nodes once, with the files' path, size and SHA-256.
// A node that keeps its last two records on the broker, once stopped, is
// listed from those two.
TEST_F(RigTest, SeriesIsShotOnEveryNodeAndTheRigJournalListsEveryRelease)
{
    // What the first node hands the broker as records: each line a topic and
    // the length of its message (0: a record cleared).
    QProcess records;
    records.setProcessChannelMode(QProcess::MergedChannels);
    // (Line-buffered: its debug lines say when it has subscribed.)
    records.start("stdbuf", {"-oL", "mosquitto_sub", "-d", "-h", "127.0.0.1", "-p", QString::number(Broker->Port), "-u", kUser, "-P",
                                    kPassword, "-t", "shutterlane/" + Rig + "/node/pi-1/record/+", "-F", "%t %l"});
    ASSERT_TRUE(records.waitForStarted(5000)) << "mosquitto_sub (Debian package mosquitto-clients)";
    QString recordsSeen;
    ASSERT_TRUE(WaitForOutput(records, recordsSeen, "SUBACK", 5000)) << qPrintable(recordsSeen);
    CNode& left = StartNode("pi-1", 0, {"--keep-records", "2"});
    CNode& right = StartNode("pi-2", 300);
    const CCliRun series = RunRig({"capture", "--count", "3", "--interval", "0.4"});
    ASSERT_EQ(series.Code, 0) << qPrintable(Details(series));
    for (const char* tick : {"[1] ", "[2] ", "[3] "})
        EXPECT_TRUE(series.Out.contains(QString(tick) + "Spread of 4 cameras: ")) << qPrintable(series.Out);
    EXPECT_TRUE(series.Out.contains(": 3 of 3 ticks released on every node")) << qPrintable(series.Out);
    ASSERT_TRUE(WaitForPictures(left, 3)) << qPrintable(left.Seen);
    ASSERT_TRUE(WaitForPictures(right, 3)) << qPrintable(right.Seen);

    // The files' hashes are computed after they are stored: asked until
    // every release lists them.
    CCliRun journal;
    for (int attempt = 0; attempt < 50; ++attempt) {
        journal = RunRig({"journal", "--json"});
        if (journal.Out.count("\"sha256\"") >= 12)
            break;
        QThread::msleep(100);
    }
    ASSERT_EQ(journal.Code, 0) << qPrintable(Details(journal));
    const QJsonObject document = QJsonDocument::fromJson(journal.Out.toUtf8()).object();
    EXPECT_EQ(document.value("nodes").toArray().size(), 2);
    const QJsonArray releases = document.value("releases").toArray();
    ASSERT_EQ(releases.size(), 12) << qPrintable(journal.Out);
    QSet<QString> paths;
    QString previous;
    for (const QJsonValue& value : releases) {
        const QJsonObject release = value.toObject();
        EXPECT_EQ(release.value("outcome").toString(), "released");
        EXPECT_GE(release.value("time").toString(), previous) << "in time order";
        previous = release.value("time").toString();
        const QJsonArray files = release.value("files").toArray();
        ASSERT_EQ(files.size(), 1);
        const QJsonObject file = files.first().toObject();
        const QString path = file.value("path").toString();
        const CNode& node = release.value("node") == "pi-1" ? left : right;
        EXPECT_TRUE(path.startsWith(node.Folder + "/")) << qPrintable(path);
        EXPECT_EQ(file.value("sha256").toString(), Sha256Hex(path)) << qPrintable(path);
        EXPECT_EQ(file.value("size").toInteger(), QFileInfo(path).size());
        paths.insert(path);
    }
    EXPECT_EQ(paths.size(), 12) << "each picture once";

    const CCliRun text = RunRig({"journal"});
    EXPECT_TRUE(text.Out.contains("12 releases of 4 cameras on 2 of 2 nodes; 12 files stored, 0 not stored"))
        << qPrintable(text.Out);

    left.Process.terminate();
    ASSERT_TRUE(left.Process.waitForFinished(15000));
    EXPECT_EQ(left.Process.exitCode(), 0) << qPrintable(left.Seen);
    const CCliRun kept = RunRig({"journal", "--json"});
    EXPECT_EQ(kept.Code, kExitCaptureFailed) << qPrintable(Details(kept));
    EXPECT_TRUE(kept.Err.contains("pi-1 did not answer (offline): its releases are listed from the records it left"))
        << qPrintable(kept.Err);
    QList<qint64> ids;
    for (const QJsonValue& release : QJsonDocument::fromJson(kept.Out.toUtf8())["releases"].toArray())
        if (release["node"] == "pi-1")
            ids.append(release["id"].toInteger());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (QList<qint64>{5, 6})) << qPrintable(kept.Out);

    // Each release beyond the two kept cleared the record two older, once,
    // however often its own record changed.
    records.terminate();
    ASSERT_TRUE(records.waitForFinished(5000));
    recordsSeen += QString::fromUtf8(records.readAll());
    QStringList cleared;
    for (const QString& line : recordsSeen.split('\n'))
        if (line.startsWith("shutterlane/") && line.endsWith(" 0"))
            cleared.append(line.section('/', -1).section(' ', 0, 0));
    std::sort(cleared.begin(), cleared.end());
    EXPECT_EQ(cleared, (QStringList{"1", "2", "3", "4"})) << qPrintable(recordsSeen);
}

// Settings from the controller reach every camera of every node, and the
// next capture's journal records show the cameras really took them. A value a camera refuses is named with the
// camera's reason, the settings after it are left untried, and the exit code
// says so. A node busy with a series takes no settings.
TEST_F(RigTest, ConfigSetsEverySettingOnEveryCameraOrNamesTheRefusal)
{
    StartNode("pi-1");
    StartNode("pi-2");
    const QStringList nodeCameras = {"pi-1/6000001", "pi-1/6000002", "pi-2/6000001", "pi-2/6000002"};

    const CCliRun config = RunRig({"config", "--set", "iso=800", "--set", "whitebalance=Daylight"});
    ASSERT_EQ(config.Code, 0) << qPrintable(Details(config));
    for (const QString& camera : nodeCameras)
        for (const char* line : {": iso = 800\n", ": whitebalance = Daylight\n"})
            EXPECT_TRUE(config.Out.contains(camera + line)) << qPrintable(camera + line) << "\n" << qPrintable(config.Out);
    EXPECT_TRUE(config.Out.contains("4 of 4 cameras on 2 of 2 nodes took every setting")) << qPrintable(config.Out);

    // What the cameras were set to is what they shoot with.
    ASSERT_EQ(RunRig({"capture"}).Code, 0);
    CCliRun journal;
    for (int attempt = 0; attempt < 50; ++attempt) {
        journal = RunRig({"journal", "--json"});
        if (QJsonDocument::fromJson(journal.Out.toUtf8()).object().value("releases").toArray().size() >= 4)
            break;
        QThread::msleep(100);
    }
    const QJsonArray releases = QJsonDocument::fromJson(journal.Out.toUtf8()).object().value("releases").toArray();
    ASSERT_EQ(releases.size(), 4) << qPrintable(Details(journal));
    for (const QJsonValue& release : releases) {
        const QJsonObject settings = release.toObject().value("settings").toObject();
        EXPECT_EQ(settings.value("whitebalance").toString(), "Daylight") << qPrintable(journal.Out);
        EXPECT_EQ(settings.value("iso").toString(), "800") << qPrintable(journal.Out);
    }

    // A value the camera does not have: its reason, per camera, in JSON too.
    const CCliRun refused = RunRig({"config", "--set", "iso=7", "--set", "whitebalance=Shade", "--json"});
    EXPECT_EQ(refused.Code, kExitCaptureFailed) << qPrintable(Details(refused));
    for (const QString& camera : nodeCameras) {
        EXPECT_TRUE(refused.Err.contains(camera + ": iso not set to 7: \"7\" is not a value of iso; allowed: Auto, 100, "))
            << qPrintable(refused.Err);
        EXPECT_TRUE(refused.Err.contains(camera + ": whitebalance not tried")) << qPrintable(refused.Err);
    }
    const QJsonObject document = QJsonDocument::fromJson(refused.Out.toUtf8()).object();
    const QJsonArray nodes = document.value("nodes").toArray();
    ASSERT_EQ(nodes.size(), 2) << qPrintable(refused.Out);
    for (const QJsonValue& node : nodes)
        for (const QJsonValue& camera : node.toObject().value("cameras").toArray()) {
            const QJsonArray outcomes = camera.toObject().value("settings").toArray();
            ASSERT_EQ(outcomes.size(), 1) << qPrintable(refused.Out);
            EXPECT_EQ(outcomes.first().toObject().value("outcome").toString(), "failed");
            EXPECT_TRUE(outcomes.first().toObject().value("problem").toString().contains("is not a value of iso"));
        }

    // Busy with a series: not ready for the controller, and a config command
    // that comes all the same is refused.
    Publish(CommandTopic(), QString(R"({"rig":"%1","id":"series-1","type":"series","at_us":%2,"count":3,"interval_us":3000000})")
                                .arg(Rig)
                                .arg(NowUs() + 2000000)
                                .toUtf8());
    for (const auto& node : Nodes)
        ASSERT_TRUE(node->WaitFor("Series series-1: 3 shots")) << qPrintable(node->Seen);
    const CCliRun busy = RunRig({"config", "--set", "iso=400"});
    EXPECT_EQ(busy.Code, kExitCaptureFailed) << qPrintable(Details(busy));
    EXPECT_TRUE(busy.Err.contains("No node of rig " + Rig + " is ready: nothing was set.")) << qPrintable(busy.Err);
    Publish(CommandTopic(),
            QString(R"({"rig":"%1","id":"config-busy","type":"config","settings":[{"name":"iso","value":"400"}]})").arg(Rig).toUtf8());
    for (const auto& node : Nodes)
        EXPECT_TRUE(node->WaitFor("Config config-busy refused: busy with a series")) << qPrintable(node->Seen);
}

// The broker goes away in the middle of a series and comes back: no node
// stops its series (the plan is theirs), every picture is stored, and the
// rig's journal lists each release once.
TEST_F(RigTest, BrokerGoneMidSeriesStopsNoNodeAndLosesNothing)
{
    CNode& left = StartNode("pi-1");
    CNode& right = StartNode("pi-2");
    QProcess controller;
    controller.setProcessChannelMode(QProcess::MergedChannels);
    StartCli(controller, QStringList{"rig", "capture", "--count", "8", "--interval", "0.5"} + Login(PasswordFile),
             Environment());
    QString said;
    ASSERT_TRUE(WaitForOutput(controller, said, "[2] Spread of 4 cameras", 15000)) << qPrintable(said);
    Broker->Stop();
    QThread::msleep(2500);
    QString error;
    ASSERT_TRUE(Broker->Launch(error)) << qPrintable(error);

    for (CNode* node : {&left, &right}) {
        ASSERT_TRUE(node->WaitFor(": 8 of 8 released, 0 missed", 20000)) << qPrintable(node->Seen);
        // The pictures come in while the series runs, not after it.
        const qsizetype first = node->Seen.indexOf("img-0001.jpg");
        EXPECT_TRUE(first >= 0 && first < node->Seen.indexOf(": 8 of 8 released")) << qPrintable(node->Seen);
        ASSERT_TRUE(WaitForPictures(*node, 8)) << qPrintable(node->Seen);
        for (const QString& camera : kCameras)
            EXPECT_EQ(Pictures(*node, camera), 8) << qPrintable(node->Name + "/" + camera);
    }
    ASSERT_TRUE(controller.waitForFinished(30000)) << qPrintable(said);
    said += QString::fromUtf8(controller.readAll());
    // Reports sent while the broker was away may not reach the controller:
    // it says so and where the record is.
    EXPECT_TRUE(controller.exitCode() == 0 || said.contains("rig journal lists them")) << qPrintable(said);

    CCliRun journal;
    for (int attempt = 0; attempt < 50; ++attempt) {
        journal = RunRig({"journal"});
        if (journal.Out.contains("32 files stored"))
            break;
        QThread::msleep(200);
    }
    EXPECT_TRUE(journal.Out.contains("32 releases of 4 cameras on 2 of 2 nodes; 32 files stored, 0 not stored"))
        << qPrintable(Details(journal));
}

// A wrong password: a clear message and its own exit code, for the node and
// the controller; a password file others may read is refused unread; no
// broker at the address: an exit code of its own too.
TEST_F(RigTest, WrongPasswordIsRefused)
{
    const QString wrong = WritePasswordFile("wrong", "not-the-password", QFile::ReadOwner | QFile::WriteOwner);
    const CCliRun node = RunCli(QStringList{"node", "--node", "pi-5"} + Login(wrong), Environment(), 60000);
    EXPECT_EQ(node.Code, kExitBrokerRefused) << qPrintable(Details(node));
    EXPECT_TRUE(node.Err.contains("The broker refused the login")) << qPrintable(node.Err);

    const CCliRun rig = RunRig({"status"}, wrong);
    EXPECT_EQ(rig.Code, kExitBrokerRefused) << qPrintable(Details(rig));
    EXPECT_TRUE(rig.Err.contains("The broker refused the login")) << qPrintable(rig.Err);

    const QString open = WritePasswordFile("open", kPassword, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    const CCliRun exposed = RunRig({"status"}, open);
    EXPECT_EQ(exposed.Code, kExitBadArguments) << qPrintable(Details(exposed));
    EXPECT_TRUE(exposed.Err.contains("it must have mode 0600")) << qPrintable(exposed.Err);

    int closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    const CCliRun away = RunCli({"rig", "status", "--rig", Rig, "--broker", "mqtt://127.0.0.1:" + QString::number(closedPort)},
                                Environment(), 60000);
    EXPECT_EQ(away.Code, kExitBrokerUnreachable) << qPrintable(Details(away));
    EXPECT_TRUE(away.Err.contains("could not be reached")) << qPrintable(away.Err);
}

// Through a broker that speaks only TLS and asks for a client certificate
// (and the password): a node and a controller with the authority's
// certificate and their own capture as anywhere else. A controller without a
// client certificate, or trusting an authority that did not sign the
// broker's, does not get in, says so and ends with the exit code of a broker
// that cannot be reached.
TEST_F(RigTest, CaptureThroughTlsWithClientCertificates)
{
    CTestCertificates certificates;
    QString error;
    ASSERT_TRUE(certificates.Make(QDir(Dir.path()), error)) << qPrintable(error);
    CBroker tlsBroker;
    ASSERT_TRUE(tlsBroker.Start(error, "cafile " + certificates.Ca.toUtf8() + "\ncertfile " +
                                           certificates.ServerCertificate.toUtf8() + "\nkeyfile " +
                                           certificates.ServerKey.toUtf8() + "\nrequire_certificate true\n"))
        << qPrintable(error);
    Target = &tlsBroker;

    TlsOptions = {"--cafile", certificates.Ca, "--cert", certificates.ClientCertificate, "--key", certificates.ClientKey};
    CNode& node = StartNode("pi-tls");
    const CCliRun capture = RunRig({"capture"});
    ASSERT_EQ(capture.Code, 0) << qPrintable(Details(capture));
    for (const QString& camera : kCameras)
        EXPECT_TRUE(capture.Out.contains("pi-tls/" + camera + ": released ")) << qPrintable(capture.Out);
    ASSERT_TRUE(WaitForPictures(node, 1)) << qPrintable(node.Seen);

    // The controller's own check of the broker's certificate says why it
    // failed. The broker's refusal of a missing client certificate reaches
    // the client only at times (TLS 1.3 sends it after the handshake, when
    // the connection may already be closed), so its reason is not asked for.
    struct CRefusal
    {
        const char* Name;
        QStringList Options;
        const char* Reason;
    };
    const CRefusal refusals[] = {
        {"no client certificate", {"--cafile", certificates.Ca}, ""},
        {"an authority that did not sign the broker's",
         {"--cafile", certificates.OtherCa, "--cert", certificates.ClientCertificate, "--key", certificates.ClientKey},
         "certificate verify failed"},
        {"no TLS at all", {}, ""},
    };
    for (const CRefusal& refusal : refusals) {
        TlsOptions = refusal.Options;
        const CCliRun status = RunRig({"status"});
        EXPECT_EQ(status.Code, kExitBrokerUnreachable) << refusal.Name << "\n" << qPrintable(Details(status));
        const QString said = "The broker at 127.0.0.1:" + QString::number(tlsBroker.Port) + " could not be reached";
        EXPECT_TRUE(status.Err.contains(said)) << refusal.Name << "\n" << qPrintable(status.Err);
        EXPECT_TRUE(status.Err.contains(refusal.Reason)) << refusal.Name << "\n" << qPrintable(status.Err);
        EXPECT_FALSE(status.Out.contains("pi-tls")) << refusal.Name;
    }
}

} // namespace
