// What `cmake --install` puts into a prefix, checked file by file and by the
// desktop's own validators, the installed command line front end finding its
// module folders and plugin there, and the Debian packages CPack makes, which
// lintian passes without an error or a warning.
#include "InstallDirs.h"
#include "TestSupport.h"
#include "Version.h"
#include "camera/CameraModuleTable.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

namespace {

const QString kAppId = QStringLiteral("example.kestrova.Shutterlane");
const int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

struct CRun
{
    bool Finished = false;
    int Code = -1;
    QString Out, Err;
};

CRun RunProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment = {},
         int timeoutMs = 240000)
{
    QProcess process;
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start(program, arguments);
    CRun run;
    run.Finished = process.waitForFinished(timeoutMs);
    run.Code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.Out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.Err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// The camera module files the libgphoto2 module is installed as: every row of
// the catalogue but the FireWire D1 and the D100.
QStringList GphotoModuleFiles()
{
    QStringList files;
    for (const CCameraModuleEntry& row : CameraModuleTable)
        if (QLatin1String(row.ModuleFile) != QLatin1String("D1_Mod.md3") &&
            QLatin1String(row.ModuleFile) != QLatin1String("D100_Mod.md3"))
            files << QString::fromLatin1(row.ModuleFile);
    return files;
}

// Every file below the prefix, relative to it, sorted.
QStringList FilesBelow(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

QStringList ExpectedFiles()
{
    QStringList files = {
        "bin/shutterlane",
        "bin/shutterlane-cli",
        "lib/shutterlane/simcam/Type0006.md3",
        SHUTTERLANE_INSTALL_PLUGINDIR "/libgstreelfeed.so",
        "share/shutterlane/countries_en.txt",
        "share/shutterlane/countries_de.txt",
        "share/applications/" + kAppId + ".desktop",
        "share/metainfo/" + kAppId + ".metainfo.xml",
        "share/icons/hicolor/scalable/apps/shutterlane.svg",
        "share/man/man1/shutterlane.1.gz",
        "share/man/man1/shutterlane-cli.1.gz",
    };
    for (const char* package : {"shutterlane", "shutterlane-simcam"})
        files << QString("share/doc/%1/copyright").arg(package) << QString("share/doc/%1/changelog.gz").arg(package);
    for (int size : kIconSizes)
        files << QString("share/icons/hicolor/%1x%1/apps/shutterlane.png").arg(size);
    for (const QString& module : GphotoModuleFiles())
        files << "lib/shutterlane/modules/" + module;
    files.sort();
    return files;
}

// The files of the simulated camera's package.
bool IsSimcamFile(const QString& file)
{
    return file.startsWith("lib/shutterlane/simcam/") || file.startsWith("share/doc/shutterlane-simcam/");
}

// Width and height from a PNG's header.
QSize PngSize(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.read(24);
    if (head.size() < 24 || !head.startsWith("\x89PNG"))
        return {};
    const auto be32 = [&](int at) {
        return int(uchar(head[at]) << 24 | uchar(head[at + 1]) << 16 | uchar(head[at + 2]) << 8 | uchar(head[at + 3]));
    };
    return QSize(be32(16), be32(20));
}

// Whether a package's Depends field names the package.
bool DependsOn(const QString& depends, const QString& package)
{
    for (const QString& alternatives : depends.split(','))
        for (const QString& entry : alternatives.split('|'))
            if (entry.trimmed().section(' ', 0, 0) == package)
                return true;
    return false;
}

// The packages of the shared libraries an ELF file names itself (not those
// its libraries bring along), found where ldd finds them.
QStringList LinkedPackages(const QString& binary)
{
    QStringList needed;
    static const QRegularExpression neededEntry("\\(NEEDED\\)\\s+Shared library: \\[([^\\]]+)\\]");
    for (const auto& match : neededEntry.globalMatch(RunProgram("readelf", {"--dynamic", binary}).Out))
        needed << match.captured(1);
    QStringList packages;
    static const QRegularExpression resolved("^\\s*(\\S+) => (/\\S+)", QRegularExpression::MultilineOption);
    for (const auto& match : resolved.globalMatch(RunProgram("ldd", {binary}).Out)) {
        if (!needed.contains(match.captured(1)))
            continue;
        const QString library = match.captured(2);
        // Debian records a library under /lib or /usr/lib, whichever it was
        // installed to. Each library is looked up once (dpkg -S is slow).
        static std::map<QString, QString> owners;
        QString& owner = owners[library];
        for (const QString& path : {library, library.startsWith("/usr/") ? library.mid(4) : "/usr" + library}) {
            if (!owner.isEmpty())
                break;
            const CRun search = RunProgram("dpkg", {"-S", path});
            if (search.Code == 0)
                owner = search.Out.section(':', 0, 0).trimmed();
        }
        EXPECT_FALSE(owner.isEmpty()) << "no package holds " << qPrintable(library);
        if (!owner.isEmpty() && !packages.contains(owner))
            packages << owner;
    }
    return packages;
}

// The installed program runs with a settings store and a media registry of
// its own, so nothing of this machine's or of the build tree's is used.
// A registry of the program's own, started from the run's registry when the
// run has one: a sanitised program that scanned every system plugin itself
// would outgrow GLib's first quark table, which GLib then leaks on purpose.
QProcessEnvironment IsolatedEnvironment(const QString& scratch)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", scratch + "/config");
    const QString registry = scratch + "/gst-registry.bin";
    const QString prepared = environment.value("GST_REGISTRY");
    if (!prepared.isEmpty() && QFileInfo::exists(prepared))
        QFile::copy(prepared, registry);
    environment.insert("GST_REGISTRY", registry);
    environment.remove("GST_PLUGIN_PATH");
    environment.remove("SHUTTERLANE_SIM_CONFIG");
    return environment;
}

class InstallTest : public ::testing::Test
{
protected:
    // One install for all the tests of the suite.
    static void SetUpTestSuite()
    {
        Prefix = std::make_unique<QTemporaryDir>();
        Installed = RunProgram(SHUTTERLANE_CMAKE_COMMAND, {"--install", SHUTTERLANE_BINARY_DIR, "--prefix", Prefix->path()});
    }
    static void TearDownTestSuite() { Prefix.reset(); }
    void SetUp() override
    {
        ASSERT_TRUE(Installed.Finished && Installed.Code == 0) << qPrintable(Installed.Out + Installed.Err);
    }
    static QString InPrefix(const QString& relative) { return Prefix->path() + "/" + relative; }

    static inline std::unique_ptr<QTemporaryDir> Prefix;
    static inline CRun Installed;
};

TEST_F(InstallTest, EveryFileLandsBelowThePrefix)
{
    // Exactly these: a file installed to an absolute path would be missing here.
    EXPECT_EQ(FilesBelow(Prefix->path()), ExpectedFiles());
    for (const char* program : {"bin/shutterlane", "bin/shutterlane-cli"})
        EXPECT_TRUE(QFileInfo(InPrefix(program)).isExecutable()) << program;
    for (int size : kIconSizes)
        EXPECT_EQ(PngSize(InPrefix(QString("share/icons/hicolor/%1x%1/apps/shutterlane.png").arg(size))),
                  QSize(size, size));

    for (const char* page : {"shutterlane", "shutterlane-cli"}) {
        const CRun manual = RunProgram("gzip", {"-dc", InPrefix(QString("share/man/man1/%1.1.gz").arg(page))});
        ASSERT_EQ(manual.Code, 0) << page;
        EXPECT_TRUE(manual.Out.startsWith(".TH " + QString(page).toUpper() + " 1 "))
            << qPrintable(manual.Out.left(200));
        EXPECT_TRUE(manual.Out.contains("\"Shutterlane 0.9.7.0\"")) << page;
        EXPECT_FALSE(manual.Out.contains('@')) << "a placeholder was left in the manual page " << page;
    }
    for (const char* package : {"shutterlane", "shutterlane-simcam"}) {
        const CRun changelog = RunProgram("gzip", {"-dc", InPrefix(QString("share/doc/%1/changelog.gz").arg(package))});
        EXPECT_TRUE(changelog.Out.startsWith("shutterlane (0.9.7.0) ")) << qPrintable(changelog.Out.left(200));
        QFile copyright(InPrefix(QString("share/doc/%1/copyright").arg(package)));
        ASSERT_TRUE(copyright.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(copyright.readAll());
        EXPECT_TRUE(text.startsWith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
        EXPECT_FALSE(text.contains('@' + QString("SHUTTERLANE"))) << "a placeholder was left in the copyright file";
    }
}

TEST_F(InstallTest, DesktopEntryAndMetainfoPassTheirValidators)
{
    const CRun entry = RunProgram("desktop-file-validate", {InPrefix("share/applications/" + kAppId + ".desktop")});
    ASSERT_TRUE(entry.Finished) << "desktop-file-validate (Debian desktop-file-utils) did not run";
    EXPECT_EQ(entry.Code, 0);
    EXPECT_EQ(entry.Out + entry.Err, "") << "hints and warnings count too";

    const QString metainfo = InPrefix("share/metainfo/" + kAppId + ".metainfo.xml");
    const CRun appstream = RunProgram("appstreamcli", {"validate", "--no-net", metainfo});
    ASSERT_TRUE(appstream.Finished) << "appstreamcli (Debian appstream) did not run";
    EXPECT_EQ(appstream.Code, 0) << qPrintable(appstream.Out + appstream.Err);

    QFile file(metainfo);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains("<release version=\"0.9.7.0\" date=\"")) << qPrintable(text);
    EXPECT_TRUE(text.contains("<screenshot type=\"default\">"));
    EXPECT_TRUE(text.contains("<launchable type=\"desktop-id\">" + kAppId + ".desktop</launchable>"));
    EXPECT_FALSE(text.contains('@')) << "a placeholder was left in the metainfo";
}

// The installed front end searches the system module folders, then its own
// two below its prefix, finds the simulated camera in the last and Reelfeed
// in the plugin folder below its prefix, without the build tree.
TEST_F(InstallTest, InstalledCommandLineFindsItsCameraAndPlugin)
{
    QTemporaryDir scratch;
    const QProcessEnvironment environment = IsolatedEnvironment(scratch.path());
    const CRun list = RunProgram(InPrefix("bin/shutterlane-cli"), {"list"}, environment, 60000);
    EXPECT_EQ(list.Code, 0) << qPrintable(list.Out + list.Err);
    const QString folders = list.Out.section("Module files found:", 0, 0);
    const QStringList order = {"/usr/local/lib/Nikon/Camera Control Modules", "/usr/lib/Nikon/Camera Control Modules",
                               InPrefix("lib/shutterlane/modules"), InPrefix("lib/shutterlane/simcam")};
    qsizetype at = 0;
    for (const QString& folder : order) {
        const qsizetype found = folders.indexOf("  " + folder, at);
        EXPECT_GE(found, at) << qPrintable(folder) << " not searched in its place:\n" << qPrintable(folders);
        at = std::max(found, at);
    }
    EXPECT_TRUE(list.Out.contains("  " + InPrefix("lib/shutterlane/simcam/Type0006.md3"))) << qPrintable(list.Out);
    EXPECT_TRUE(list.Out.contains("Camera: Simulated D800\n")) << qPrintable(list.Out);
    EXPECT_FALSE(list.Out.contains(SHUTTERLANE_BINARY_DIR)) << qPrintable(list.Out);

    const CRun record =
        RunProgram(InPrefix("bin/shutterlane-cli"), {"record", "--seconds", "1", "--folder", scratch.path()}, environment, 60000);
    EXPECT_EQ(record.Code, 0) << qPrintable(record.Out + record.Err);
    EXPECT_TRUE(QFileInfo(scratch.path() + "/liveview-record-000000.avi").size() > 0) << qPrintable(record.Out);
}

// The Debian packages: what dpkg-deb reads from them, and the programs run
// from their unpacked files.
TEST(DebianPackageTest, TwoPackagesWithTheirDependenciesAndFiles)
{
    QTemporaryDir out;
    const CRun cpack = RunProgram(SHUTTERLANE_CPACK_COMMAND,
                           {"-G", "DEB", "--config", SHUTTERLANE_BINARY_DIR "/CPackConfig.cmake", "-B", out.path()});
    ASSERT_TRUE(cpack.Finished && cpack.Code == 0) << qPrintable(cpack.Out + cpack.Err);
    const QString main = out.path() + "/shutterlane_0.9.7.0_amd64.deb";
    const QString simcam = out.path() + "/shutterlane-simcam_0.9.7.0_amd64.deb";
    ASSERT_TRUE(QFileInfo::exists(main)) << qPrintable(QDir(out.path()).entryList().join(' '));
    ASSERT_TRUE(QFileInfo::exists(simcam)) << qPrintable(QDir(out.path()).entryList().join(' '));

    const auto field = [](const QString& deb, const char* name) {
        return RunProgram("dpkg-deb", {"--field", deb, name}).Out.trimmed();
    };
    EXPECT_EQ(field(main, "Package"), "shutterlane");
    EXPECT_EQ(field(main, "Version"), "0.9.7.0");
    EXPECT_EQ(field(main, "Architecture"), "amd64");
    EXPECT_EQ(field(simcam, "Package"), "shutterlane-simcam");
    EXPECT_TRUE(field(simcam, "Depends").contains("shutterlane (= 0.9.7.0)")) << qPrintable(field(simcam, "Depends"));
    // What the program loads itself: the SVG plugins for its icons, avimux.
    for (const char* package : {"libqt6svg6", "gstreamer1.0-plugins-good"})
        EXPECT_TRUE(DependsOn(field(main, "Depends"), package)) << package;

    const CRun contents = RunProgram("dpkg-deb", {"--contents", main});
    const CRun simContents = RunProgram("dpkg-deb", {"--contents", simcam});
    for (const QString& file : ExpectedFiles()) {
        const bool simulated = IsSimcamFile(file);
        EXPECT_EQ(contents.Out.contains(" ./usr/" + file + "\n"), !simulated) << qPrintable(file);
        EXPECT_EQ(simContents.Out.contains(" ./usr/" + file + "\n"), simulated) << qPrintable(file);
    }
    EXPECT_EQ(simContents.Out.count(".md3"), 1);

    // lintian: no error and no warning for either package (information and
    // pedantic notes may stay). Packages of a sanitised build are not what
    // ships: their binaries need the sanitisers' libraries, and lintian on
    // them would only repeat the normal build's check.
#ifndef SHUTTERLANE_SANITIZED_BUILD
    const CRun lintian = RunProgram("lintian", {"--fail-on", "error,warning", "--tag-display-limit", "0", main, simcam});
    ASSERT_TRUE(lintian.Finished && lintian.Code != -1) << "lintian (Debian lintian) did not run";
    static const QRegularExpression complaint("^[EW]: .*$", QRegularExpression::MultilineOption);
    QStringList complaints;
    for (const auto& match : complaint.globalMatch(lintian.Out))
        complaints << match.captured(0);
    EXPECT_EQ(complaints, QStringList()) << qPrintable(lintian.Out + lintian.Err);
    EXPECT_EQ(lintian.Code, 0) << qPrintable(lintian.Out + lintian.Err);
#endif

    // Both unpacked into one root: every library a packaged binary links comes
    // from a package its package depends on ...
    QTemporaryDir root, scratch;
    for (const QString& deb : {main, simcam}) {
        QTemporaryDir own;
        ASSERT_EQ(RunProgram("dpkg-deb", {"--extract", deb, own.path()}).Code, 0);
        const QString depends = field(deb, "Depends");
        for (const QString& binary : FilesBelow(own.path())) {
            if (!binary.contains("/bin/") && !binary.endsWith(".so") && !binary.endsWith(".md3"))
                continue;
            for (const QString& package : LinkedPackages(own.path() + "/" + binary))
                EXPECT_TRUE(DependsOn(depends, package) || (deb == simcam && DependsOn(field(main, "Depends"), package)))
                    << qPrintable(binary) << " links a library of " << qPrintable(package)
                    << ", not in: " << qPrintable(depends);
        }
        ASSERT_EQ(RunProgram("dpkg-deb", {"--extract", deb, root.path()}).Code, 0);
    }
    // ... and the front end finds the real camera modules and the simulated
    // camera in the packages' module folders.
    const CRun list = RunProgram(root.path() + "/usr/bin/shutterlane-cli", {"list"}, IsolatedEnvironment(scratch.path()), 60000);
    EXPECT_EQ(list.Code, 0) << qPrintable(list.Out + list.Err);
    for (const char* module : {"modules/Type0007.md3", "simcam/Type0006.md3"})
        EXPECT_TRUE(list.Out.contains("  " + root.path() + "/usr/lib/shutterlane/" + module)) << qPrintable(list.Out);
    EXPECT_TRUE(list.Out.contains("Camera: Simulated D800\n")) << qPrintable(list.Out);
}

} // namespace
