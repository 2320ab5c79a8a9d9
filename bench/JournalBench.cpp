// The session journal's cost, each figure beside its floor:
//
//  1. shutter to file on the capture view with the simulated camera as
//     shipped (its 100 ms release, one raw file a shot), with the journal
//     against the same road without it (journal closed, no hashing), and
//     each of the journal's parts alone, in alternating rounds (goal: at most
//     2 ms added, median);
//  2. a journal of 100,000 releases (150,000 files): opening it and reading
//     the summary in the program, and `shutterlane-cli journal` as a whole
//     process, beside the sqlite3 tool counting the same rows (goal: at most
//     100 ms);
//  3. `shutterlane-cli journal --since` over it: the last 1,000 releases (a
//     day's shooting) and all 100,000 (goal: at most 200 ms).
//
//   bench_journal [shots per round]
#include "SimViewBench.h"

#include "base/Prompt.h"
#include "camera/Sha256.h"
#include "journal/JournalStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <sqlite3.h>

#include <cstdlib>

using namespace bench;

namespace {

// Milliseconds from the capture command to the complete file of each shot.
bool ShutterToFile(CCaptureSession& session, int shots, std::vector<double>& times)
{
    // The handler below writes to these locals by reference, hence the disconnect before the
    // function returns: the session lives on and is used for the next series of shots.
    Clock::time_point stored;
    uint32_t transfers = 0;
    const QMetaObject::Connection connection =
        QObject::connect(&session, &CCaptureSession::TransferEnded, [&](const CTransferResult&) {
            stored = Clock::now();
            ++transfers;
        });
    bool ok = true;
    for (int i = 0; i < shots && ok; ++i) {
        // Noted before the capture, so a transfer that ends while Capture() is still running is
        // counted as well.
        const uint32_t before = transfers;
        const auto t0 = Clock::now();
        ok = session.Capture().Succeeded() && RunUntil([&] { return transfers > before; }, 5000);
        // Uses the moment noted in the handler, so the time the waiting loop takes to notice it is
        // not measured. Values are appended: four rounds of 10 shots leave 40 in the caller's
        // vector.
        if (ok)
            times.push_back(Ms(stored - t0));
    }
    QObject::disconnect(connection);
    return ok;
}

// Fills a journal with releases of a shot every 2 s, two files each for half
// of them (raw + JPEG), in one transaction.
bool BuildJournal(const QString& path, int releases)
{
    {
        // The journal's own code makes the file, its tables, the camera and the first release, so
        // the statements below need not know how to create them. The block ends before the file is
        // opened a second time, which closes the store first.
        CJournalStore store;
        if (!store.Open(path).Usable())
            return false;
        CJournalRelease release;
        release.Camera = {QStringLiteral("Simulated D800"), QStringLiteral("6000001")};
        release.Source = EReleaseSource::SeriesTick;
        release.Outcome = EReleaseOutcome::Released;
        // The inserted rows name camera 1 and the first files name release 1, so the build stops
        // if the new journal does not start at that number.
        if (store.AddRelease(release) != 1)
            return false;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        return false;
    // Without one transaction around the loop, each of some 250,000 inserts would be committed to
    // disk on its own.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* release = nullptr;
    sqlite3_stmt* file = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO releases(time_ms, camera_id, source, tick, settings, outcome) "
                       "VALUES(?, 1, 'series tick', ?, 'iso=100\nshutterspeed=1/125\naperture=f/5.6', 'released')",
                       -1, &release, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO files(release_id, camera_path, camera_size, on_card, state, path, size, sha256, "
                       "announced_ms, stored_ms) VALUES(?, ?, 2900000, 1, 'stored', ?, 2900000, ?, ?, ?)",
                       -1, &file, nullptr);
    // Releases lie 2 s apart and the last falls on the present moment: 100,000 of them reach back
    // 200,000 s, a little over 55 hours. The --since reading in main relies on this spacing.
    const int64_t start = QDateTime::currentMSecsSinceEpoch() - int64_t(releases) * 2000;
    // A placeholder of 64 characters, the length of a SHA-256 in hexadecimal, shared by all files.
    const QByteArray sha(64, 'a');
    bool ok = true;
    for (int i = 1; i <= releases && ok; ++i) {
        const int64_t time = start + int64_t(i) * 2000;
        // The first release is there already, made by the journal itself.
        int64_t id = 1;
        if (i > 1) {
            sqlite3_bind_int64(release, 1, time);
            sqlite3_bind_int(release, 2, i);
            ok = sqlite3_step(release) == SQLITE_DONE;
            // A statement must be reset before new values can be bound to it; the outcome was
            // already taken from the step.
            sqlite3_reset(release);
            // Read before the files are inserted, because each insert on this connection changes
            // the last row id.
            id = sqlite3_last_insert_rowid(db);
        }
        // Odd releases get a raw file and a JPEG, even ones the raw file alone, which makes
        // 150,000 files for 100,000 releases, the number main prints.
        for (int k = 0; k < (i % 2 ? 2 : 1) && ok; ++k) {
            // Numbers run from 0001 to 9999 within a folder, so no path occurs twice: release 1
            // gives /DCIM/100ND800/DSC_0002.NEF, release 9998 ends that folder with DSC_9999, and
            // release 9999 starts 101ND800 with DSC_0001.
            const QByteArray camera = QStringLiteral("/DCIM/%1ND800/DSC_%2.%3")
                                          .arg(100 + i / 9999)
                                          .arg(i % 9999 + 1, 4, 10, QLatin1Char('0'))
                                          .arg(k ? QStringLiteral("JPG") : QStringLiteral("NEF"))
                                          .toUtf8();
            const QByteArray stored =
                QStringLiteral("/home/me/Pictures/img-%1.%2").arg(i, 6, 10, QLatin1Char('0')).arg(k ? "jpg" : "nef").toUtf8();
            sqlite3_bind_int64(file, 1, id);
            // The two paths are gone at the end of this pass, so SQLite is told to copy them; the
            // hash outlives the loop and is bound without a copy.
            sqlite3_bind_text(file, 2, camera.constData(), int(camera.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(file, 3, stored.constData(), int(stored.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(file, 4, sha.constData(), int(sha.size()), SQLITE_STATIC);
            sqlite3_bind_int64(file, 5, time + 100);
            sqlite3_bind_int64(file, 6, time + 200);
            ok = sqlite3_step(file) == SQLITE_DONE;
            sqlite3_reset(file);
        }
    }
    // Both statements are finalized before the close, since sqlite3_close refuses a connection
    // that still has prepared statements.
    sqlite3_finalize(release);
    sqlite3_finalize(file);
    // Left out after a failed insert; closing the connection then rolls the open transaction back.
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Wall milliseconds of a program run to its end, output discarded; -1 when it fails.
double RunMs(const QString& program, const QStringList& arguments, int expectedCode = 0)
{
    // The output goes to the null device, so the time holds no reading of a pipe and the program
    // cannot stall on a full one.
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer elapsed;
    elapsed.start();
    process.start(program, arguments);
    // A program that does not start, runs longer than 60 s, crashes or ends with another code
    // counts as failed. The time of a good run includes starting the process.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != expectedCode)
        return -1;
    return double(elapsed.nsecsElapsed()) / 1e6;
}

// One failed run discards the whole series, so an empty result means failure and no median is
// formed from a part of the runs.
std::vector<double> Repeat(int times, const std::function<double()>& run)
{
    std::vector<double> values;
    for (int i = 0; i < times; ++i) {
        const double value = run();
        if (value < 0)
            return {};
        values.push_back(value);
    }
    return values;
}

} // namespace

int main(int argc, char** argv)
{
    const int shots = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    constexpr int kRounds = 4;
    QTemporaryDir home;
    // Set before the application and its settings exist, so that settings and journal go to the
    // temporary folder and not to the user's own.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/data")));
    QCoreApplication app(argc, argv);
    SetPrompt(nullptr);

    // 1. Shutter to file with and without the journal, and with each of its
    // two parts alone: the records, and the hash of each file.
    std::vector<double> with, without, recordsOnly, hashOnly;
    {
        CSimView sim;
        if (!sim.Open())
            return 1;
        CCaptureSession& session = sim.View->Session;
        // Each round visits the four variants in turn (records and hash, records alone, neither,
        // hash alone), so a slow change in the machine's load touches them all alike.
        for (int round = 0; round < kRounds; ++round) {
            // Opened anew in each round, because the round before closed it for its last two
            // variants.
            session.OpenJournal();
            bool ok = session.Journal.IsOpen() && ShutterToFile(session, shots, with);
            session.CamControl.HashFiles = false;
            ok = ok && ShutterToFile(session, shots, recordsOnly);
            session.Journal.Close();
            ok = ok && ShutterToFile(session, shots, without);
            // Switches hashing back on for the last variant, and also leaves it on for the first
            // variant of the next round.
            session.CamControl.HashFiles = true;
            ok = ok && ShutterToFile(session, shots, hashOnly);
            if (!ok) {
                std::fprintf(stderr, "a shot of round %d failed\n", round + 1);
                return 1;
            }
        }
    }
    std::printf("1. Shutter to file, simulated camera as shipped (100 ms release, raw 2.9 MB), %d rounds of %d shots\n",
                kRounds, shots);
    std::printf("   (SHA-256 with the processor's instructions: %s)\n", CSha256::UsesProcessorInstructions() ? "yes" : "no");
    std::printf("                                              median      min      max\n");
    std::printf("   with the journal (as shipped)            %8.2f %8.2f %8.2f ms\n", Median(with), Min(with), Max(with));
    std::printf("   the records alone (no hash)              %8.2f %8.2f %8.2f ms\n", Median(recordsOnly),
                Min(recordsOnly), Max(recordsOnly));
    std::printf("   the hash alone (no records)              %8.2f %8.2f %8.2f ms\n", Median(hashOnly), Min(hashOnly),
                Max(hashOnly));
    std::printf("   floor: the same road without the journal %8.2f %8.2f %8.2f ms\n", Median(without), Min(without),
                Max(without));
    // The difference of the two medians, not the median of differences: 112.5 ms with the journal
    // and 111 ms without would print 1.50 ms.
    std::printf("   added by the journal: %.2f ms median (goal <= 2), ratio %.3f\n\n", Median(with) - Median(without),
                Median(with) / Median(without));

    // 2. and 3. A journal of 100,000 releases.
    constexpr int kReleases = 100000;
    const QString path = home.path() + QStringLiteral("/big.sqlite");
    if (!BuildJournal(path, kReleases)) {
        std::fprintf(stderr, "the journal of %d releases could not be built\n", kReleases);
        return 1;
    }
    // Each run opens a new store, so opening is part of the time. The number of shots is checked
    // to make sure the whole journal was read. The time is taken before the store is destroyed, so
    // closing it is not included.
    const std::vector<double> inProgram = Repeat(15, [&] {
        QElapsedTimer elapsed;
        elapsed.start();
        CJournalStore store;
        if (!store.Open(path, CJournalStore::EMode::OpenExisting).Usable() || store.Summary(0).Shots != kReleases)
            return -1.0;
        return double(elapsed.nsecsElapsed()) / 1e6;
    });
    // Taken from this program's own folder, not from the search path.
    const QString cli = CAppSettings::GetAppFolder() + QStringLiteral("/shutterlane-cli");
    const std::vector<double> summary = Repeat(10, [&] { return RunMs(cli, {QStringLiteral("journal"), QStringLiteral("--journal"), path}); });
    const std::vector<double> sqliteTool =
        Repeat(10, [&] { return RunMs(QStringLiteral("sqlite3"), {path, QStringLiteral("SELECT count(*) FROM releases")}); });
    // 2,000 s back at one release every 2 s is about 1,000 releases, less one for every 2 s that
    // have passed since the journal was built.
    const QString lastDay = QDateTime::currentDateTime().addSecs(-2000).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const std::vector<double> sinceDay = Repeat(10, [&] {
        return RunMs(cli, {QStringLiteral("journal"), QStringLiteral("--since"), lastDay, QStringLiteral("--journal"), path});
    });
    // A date before the first release, so the whole journal is selected.
    const std::vector<double> sinceAll = Repeat(5, [&] {
        return RunMs(cli, {QStringLiteral("journal"), QStringLiteral("--since"), QStringLiteral("2000-01-01"),
                           QStringLiteral("--journal"), path});
    });
    if (inProgram.empty() || summary.empty() || sinceDay.empty() || sinceAll.empty()) {
        std::fprintf(stderr, "a reading of the large journal failed\n");
        return 1;
    }
    std::printf("2. A journal of %d releases (%d files, %.1f MB): open and summary   median      min      max\n",
                kReleases, kReleases * 3 / 2, double(QFileInfo(path).size()) / 1e6);
    std::printf("   in the program (open, summary)                          %8.2f %8.2f %8.2f ms\n", Median(inProgram),
                Min(inProgram), Max(inProgram));
    std::printf("   shutterlane-cli journal (whole process)                 %8.2f %8.2f %8.2f ms (goal <= 100)\n",
                Median(summary), Min(summary), Max(summary));
    std::printf("   floor: sqlite3 counting the releases (whole process)    %8.2f %8.2f %8.2f ms\n", Median(sqliteTool),
                Min(sqliteTool), Max(sqliteTool));
    // Both sides are whole processes, so the cost of starting one is in each and the ratio
    // compares like with like.
    std::printf("   ratio to the floor: %.2f\n\n", Median(summary) / Median(sqliteTool));
    std::printf("3. shutterlane-cli journal --since (whole process, output discarded)\n");
    std::printf("   the last 1,000 releases                                 %8.2f %8.2f %8.2f ms (goal <= 200)\n",
                Median(sinceDay), Min(sinceDay), Max(sinceDay));
    std::printf("   all %d releases                                     %8.2f %8.2f %8.2f ms\n", kReleases,
                Median(sinceAll), Min(sinceAll), Max(sinceAll));
    return 0;
}
