#pragma once
// The SHA-256 of each picture, computed while the picture is written: a
// thread of its own reads the blocks back as the transfer writes them into
// the temporary file (from the page cache, through a file descriptor of its
// own), so the transfer never waits for the hash. When the file is complete
// and named, the hash of its last blocks follows and Done is called with the
// picture's name, on the hasher's thread.

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class CFileHasher
{
public:
    // path: the name the file took; sha256: 64 lower-case hexadecimal digits,
    // empty when the file could not be read back.
    using DoneProc = std::function<void(const QString& path, const QByteArray& sha256)>;

    explicit CFileHasher(DoneProc done);
    // Waits for the files begun to be hashed.
    ~CFileHasher();
    CFileHasher(const CFileHasher&) = delete;
    CFileHasher& operator=(const CFileHasher&) = delete;

    // A file that is being written to fd: the hasher opens it for reading
    // on its own. 0 when it cannot (no hash then).
    uint64_t Begin(int fd);
    // Bytes written to the file so far.
    void Written(uint64_t job, uint64_t bytes);
    // The file is complete (total bytes) and took its name.
    void Finish(uint64_t job, uint64_t total, const QString& path);
    // The file was dropped.
    void Abort(uint64_t job);
    // Waits until every file finished so far has been reported.
    void WaitIdle();

    // The SHA-256 of bytes held in memory, the same text as Done's.
    static QByteArray HashOf(const void* data, size_t size);

private:
    struct CJob
    {
        uint64_t Id = 0;
        int Fd = -1;
        uint64_t Written = 0;
        uint64_t Total = 0;
        bool Finished = false;
        bool Aborted = false;
        QString Path;
    };

    void Run();
    CJob* Find(uint64_t job);

    DoneProc Done;
    std::mutex Lock;
    std::condition_variable Wake;
    std::condition_variable Idle;
    std::deque<CJob> Jobs;
    uint64_t NextJob = 1;
    bool Stopping = false;
    bool Busy = false;
    std::thread Worker;
};
