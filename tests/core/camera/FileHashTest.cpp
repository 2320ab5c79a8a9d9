// The SHA-256 of stored pictures: the hash against Qt's for every length and
// way of feeding it, and the hasher that follows a file as it is written.
#include "camera/FileHasher.h"
#include "camera/Sha256.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

// The reference value. toHex writes lower-case digits, so HexResult has to use them as well.
QByteArray QtSha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// One hasher serves all the lengths, so each comparison also shows that the result before it left
// no state behind.
TEST(Sha256Test, AgreesWithQtForEveryLengthAroundTheBlocksAndEveryWayOfFeedingIt)
{
    std::printf("processor SHA instructions: %s\n", CSha256::UsesProcessorInstructions() ? "used" : "not present");
    CSha256 hash;
    // The well-known test vector for "abc" checks the hash without relying on Qt.
    hash.Add("abc", 3);
    EXPECT_EQ(hash.HexResult(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hash.HexResult(), QtSha256({})) << "the hash starts again after its result";

    // A fixed seed gives the same bytes and the same pieces on each run, so a failure can be
    // repeated.
    QRandomGenerator random(1234);
    QByteArray bytes(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(random.bounded(256));
    std::vector<qsizetype> lengths;
    // Blocks are 64 bytes and the padding needs at least 9, so 55 bytes still fit one block while
    // 56 need a second. Up to 260 these edges come round several times.
    for (qsizetype n = 0; n <= 260; ++n)
        lengths.push_back(n);
    lengths.push_back(bytes.size());
    for (qsizetype length : lengths) {
        const QByteArray part = bytes.left(length);
        // Whole, and in pieces of random size.
        hash.Add(part.constData(), size_t(part.size()));
        ASSERT_EQ(hash.HexResult(), QtSha256(part)) << length;
        for (qsizetype at = 0; at < part.size();) {
            // The upper bound is exclusive, so pieces are 1 to 199 bytes, cut to what is left. At
            // least 1 byte each time makes the loop end.
            const qsizetype piece = std::min<qsizetype>(part.size() - at, random.bounded(1, 200));
            hash.Add(part.constData() + at, size_t(piece));
            at += piece;
        }
        ASSERT_EQ(hash.HexResult(), QtSha256(part)) << length << " in pieces";
    }
}

TEST(FileHasherTest, FollowsAFileAsItIsWrittenAndReportsItUnderItsName)
{
    QTemporaryDir dir;
    std::mutex lock;
    std::vector<std::pair<QString, QByteArray>> done;
    // The lock and the list are declared before the hasher, so they are destroyed after it and the
    // callback cannot touch dead objects.
    CFileHasher hasher([&](const QString& path, const QByteArray& sha) {
        std::lock_guard guard(lock);
        done.emplace_back(path, sha);
    });

    QRandomGenerator random(99);
    QByteArray bytes(900 * 1024, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(random.bounded(256));
    for (int file = 0; file < 3; ++file) {
        QFile out(dir.filePath(QString("temp%1").arg(file)));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        const uint64_t job = hasher.Begin(out.handle());
        ASSERT_NE(job, 0u);
        // 900 KiB make three blocks of 256 KiB and a last one of 132 KiB.
        for (qsizetype at = 0; at < bytes.size(); at += 256 * 1024) {
            const QByteArray block = bytes.mid(at, 256 * 1024);
            ASSERT_EQ(::write(out.handle(), block.constData(), size_t(block.size())), block.size());
            // Reports the total written so far, not the size of the block: 262144, 524288, 786432,
            // then 921600.
            hasher.Written(job, uint64_t(std::min<qsizetype>(at + block.size(), bytes.size())));
        }
        // Closed before Finish, so the hasher must be able to complete after the descriptor given
        // to Begin is gone.
        out.close();
        // The second file is dropped before it is complete; nothing is told
        // of it, and the next one is not held up.
        if (file == 1)
            hasher.Abort(job);
        else
            hasher.Finish(job, uint64_t(bytes.size()), QString("picture%1").arg(file));
    }
    // Results are complete only after this wait; reading the list earlier could find it short.
    hasher.WaitIdle();
    std::lock_guard guard(lock);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0], std::make_pair(QString("picture0"), QtSha256(bytes)));
    EXPECT_EQ(done[1], std::make_pair(QString("picture2"), QtSha256(bytes)));
}

} // namespace
