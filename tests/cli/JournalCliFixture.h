#pragma once
// The session journal's end to end tests share this: shutterlane-cli as a
// process of its own with the simulated camera, whose card is a folder of
// the test, a settings store and data folder in a temporary home, and the
// journal in the test's folder.
#include "CliProcess.h"
#include "TestSupport.h"
#include "journal/JournalStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <set>

class JournalCliTest : public ::testing::Test
{
protected:
    QTemporaryDir Dir;
    QString Home, Shots, Card, SimConfig, Journal;

    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        Home = Dir.filePath("home");
        Shots = Dir.filePath("shots");
        Card = Dir.filePath("card");
        SimConfig = Dir.filePath("sim.conf");
        Journal = Dir.filePath("journal.sqlite");
        ASSERT_TRUE(QDir().mkpath(Home));
        ASSERT_TRUE(QDir().mkpath(Shots));
        WriteSim({});
    }

    // The camera: no release time, raw + JPEG, its card in the test's folder.
    void WriteSim(const QByteArray& more)
    {
        QFile f(SimConfig);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("CaptureDelayMs=0\nBatteryDrainSeconds=0\nImageQuality=RAW + JPEG fine\nCardFolder=" +
                QFile::encodeName(Card) + "\n" + more);
    }

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", Home);
        env.insert("XDG_DATA_HOME", Home + "/data");
        env.insert("SHUTTERLANE_SIM_CONFIG", SimConfig);
        return env;
    }

    CCliRun Run(QStringList arguments, const QString& journal = QString()) const
    {
        arguments << "--journal" << (journal.isEmpty() ? Journal : journal);
        return RunCli(arguments, Environment());
    }

    QStringList Pictures() const
    {
        QStringList names = QDir(Shots).entryList(QDir::Files, QDir::Name);
        names.removeIf([](const QString& name) { return name.endsWith(".xmp"); });
        return names;
    }

    std::vector<CJournalRelease> Releases() const
    {
        CJournalStore store;
        EXPECT_EQ(store.Open(Journal, CJournalStore::EMode::OpenExisting).State, CJournalOpenResult::EState::Opened);
        return store.Releases(0);
    }
};

// What may be said of the journal and the capture folder at any moment, even
// right after a kill: the journal opens as it is; every file it records as
// stored is there with the bytes it hashed (none damaged, none written over);
// no name is recorded twice.
inline void CheckStoredFiles(const QString& journal, const QString& when)
{
    SCOPED_TRACE(when.toStdString());
    CJournalStore store;
    const CJournalOpenResult opened = store.Open(journal, CJournalStore::EMode::OpenExisting);
    ASSERT_EQ(opened.State, CJournalOpenResult::EState::Opened) << qPrintable(opened.Error);
    std::set<QString> names;
    for (const CJournalRelease& release : store.Releases(0)) {
        for (const CJournalFile& file : release.Files) {
            if (file.State != EFileState::Stored)
                continue;
            EXPECT_TRUE(names.insert(file.Path).second) << "recorded twice: " << qPrintable(file.Path);
            EXPECT_EQ(QFileInfo(file.Path).size(), file.Size) << qPrintable(file.Path);
            if (!file.Sha256.isEmpty()) {
                EXPECT_EQ(FileSha256(file.Path), file.Sha256) << qPrintable(file.Path);
            }
            for (const QString& sidecar : file.Sidecars)
                EXPECT_TRUE(QFile::exists(sidecar)) << qPrintable(sidecar);
        }
    }
}

// Reads the process's output until a line matching pattern appears after what
// was seen before (or the process ends, or the time is up).
inline bool WaitForLine(QProcess& process, QString& seen, const QRegularExpression& pattern, int timeoutMs)
{
    const qsizetype from = seen.size();
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < timeoutMs && process.state() == QProcess::Running) {
        if (pattern.match(seen.mid(from)).hasMatch())
            return true;
        process.waitForReadyRead(20);
        seen += QString::fromLocal8Bit(process.readAllStandardOutput());
    }
    return pattern.match(seen.mid(from)).hasMatch();
}
