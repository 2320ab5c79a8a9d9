/*
 * Hashes files on a worker thread while they are still growing. Callers queue a job with Begin,
 * raise its byte count with Written and end it with Finish or Abort; these calls only change the
 * job under Lock and wake the worker. Run takes the front job, reads up to the announced count
 * without holding the lock, and reports the digest once the job is finished. Jobs are handled
 * strictly in queue order, so a finished file waits behind an unfinished one.
 */
#include "camera/FileHasher.h"

#include "camera/Sha256.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {
constexpr size_t kReadBytes = 1u << 20;
constexpr int kNiceness = 19;
}

// The thread starts here and uses the other members at once, which works because Worker is
// declared last and so is constructed last.
CFileHasher::CFileHasher(DoneProc done) : Done(std::move(done)), Worker([this] { Run(); }) {}

CFileHasher::~CFileHasher()
{
    {
        std::lock_guard lock(Lock);
        // Set under the lock, so the worker cannot miss it between its check and its wait.
        // Finished jobs are still hashed and reported before join returns.
        Stopping = true;
    }
    Wake.notify_all();
    Worker.join();
}

uint64_t CFileHasher::Begin(int fd)
{
    // A reading descriptor of its own, whatever the writer opened the file
    // for; a copy of the writer's where /proc is missing.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    int own = ::open(self.constData(), O_RDONLY | O_CLOEXEC);
    if (own < 0)
        own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return 0;
    std::lock_guard lock(Lock);
    CJob job;
    // Numbers start at 1, which leaves 0 free to mean that there is no job.
    job.Id = NextJob++;
    job.Fd = own;
    Jobs.push_back(job);
    return job.Id;
}

CFileHasher::CJob* CFileHasher::Find(uint64_t job)
{
    for (CJob& candidate : Jobs)
        if (candidate.Id == job)
            return &candidate;
    return nullptr;
}

void CFileHasher::Written(uint64_t job, uint64_t bytes)
{
    {
        std::lock_guard lock(Lock);
        CJob* found = Find(job);
        if (!found)
            return;
        found->Written = bytes;
    }
    Wake.notify_all();
}

void CFileHasher::Finish(uint64_t job, uint64_t total, const QString& path)
{
    {
        std::lock_guard lock(Lock);
        CJob* found = Find(job);
        if (!found)
            return;
        found->Written = found->Total = total;
        found->Path = path;
        found->Finished = true;
    }
    Wake.notify_all();
}

void CFileHasher::Abort(uint64_t job)
{
    {
        std::lock_guard lock(Lock);
        CJob* found = Find(job);
        if (!found)
            return;
        // Only a mark: the worker may be reading from the descriptor right now, so it closes the
        // file and removes the job itself.
        found->Aborted = true;
    }
    Wake.notify_all();
}

void CFileHasher::WaitIdle()
{
    std::unique_lock lock(Lock);
    Idle.wait(lock, [this] {
        // Busy covers the time when a job has left the queue but Done is still running. For the
        // same reason Done must not call WaitIdle, as it would wait for itself.
        return !Busy && std::none_of(Jobs.begin(), Jobs.end(), [](const CJob& job) { return job.Finished; });
    });
}

QByteArray CFileHasher::HashOf(const void* data, size_t size)
{
    CSha256 hash;
    hash.Add(data, size);
    return hash.HexResult();
}

void CFileHasher::Run()
{
    // The hash may trail the transfer: it never takes a core from a shot.
    ::setpriority(PRIO_PROCESS, pid_t(::gettid()), kNiceness);
    CSha256 hash;
    std::vector<char> buffer(kReadBytes);
    uint64_t current = 0;
    uint64_t hashed = 0;
    bool unreadable = false;

    std::unique_lock lock(Lock);
    for (;;) {
        if (Jobs.empty()) {
            Busy = false;
            Idle.notify_all();
            if (Stopping)
                return;
            Wake.wait(lock);
            continue;
        }
        CJob& job = Jobs.front();
        if (job.Id != current) {
            current = job.Id;
            hash.Reset();
            hashed = 0;
            unreadable = false;
        }
        // A file nobody will name is not hashed to its end, nor one that was
        // still being written when the program went away.
        if (job.Aborted || (Stopping && !job.Finished)) {
            ::close(job.Fd);
            Jobs.pop_front();
            continue;
        }
        if (hashed < job.Written && !unreadable) {
            const int fd = job.Fd;
            // Copied because Written may raise the count while the lock is open. With 2,500,000
            // bytes announced, the reads are 1,048,576, 1,048,576 and 402,848 bytes.
            const uint64_t end = job.Written;
            Busy = true;
            lock.unlock();
            while (hashed < end) {
                const size_t want = size_t(std::min<uint64_t>(buffer.size(), end - hashed));
                const ssize_t got = ::pread(fd, buffer.data(), want, off_t(hashed));
                if (got < 0 && errno == EINTR)
                    continue;
                // An end of file before the announced count is treated like a read error, and the
                // job is reported with an empty hash.
                if (got <= 0) {
                    unreadable = true;
                    break;
                }
                hash.Add(buffer.data(), size_t(got));
                hashed += uint64_t(got);
            }
            lock.lock();
            continue;
        }
        if (job.Finished && (hashed >= job.Total || unreadable)) {
            const QByteArray sha = unreadable ? QByteArray() : hash.HexResult();
            const QString path = job.Path;
            ::close(job.Fd);
            Jobs.pop_front();
            // Done runs without the lock, so it may queue further files.
            Busy = true;
            lock.unlock();
            if (Done)
                Done(path, sha);
            lock.lock();
            continue;
        }
        Busy = false;
        Idle.notify_all();
        Wake.wait(lock);
    }
}
