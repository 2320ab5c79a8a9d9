/*
 * Reads stored pictures on one worker thread and delivers them with Loaded on the loader's own
 * thread, in the order they were asked for. Load queues a job, Run puts the result into Done and
 * posts a message, and event() empties Done. One mutex guards both queues, the count and the stop
 * flag.
 */
#include "capture/ReviewLoader.h"

#include "base/Messages.h"

#include <QEvent>

namespace {

// The worker's note that a picture is ready, posted to the loader.
int PictureReadyMessage()
{
    static const int type = QEvent::registerEventType();
    return type;
}

} // namespace

CReviewLoader::CReviewLoader(QObject* parent) : QObject(parent)
{
    Worker = std::thread([this] { Run(); });
}

CReviewLoader::~CReviewLoader()
{
    {
        std::lock_guard lock(Lock);
        Stopping = true;
        Jobs.clear();
    }
    Wake.notify_all();
    // A read in progress is finished first; Run then drops its picture.
    Worker.join();
}

void CReviewLoader::Load(const QString& path, EStoredFileKind kind)
{
    {
        std::lock_guard lock(Lock);
        Jobs.push_back({path, kind});
        ++Asked;
    }
    Wake.notify_one();
}

void CReviewLoader::LoadTransfer(const CTransferResult& result)
{
    if (const CStoredFile* file = FileToReview(result))
        Load(file->Path, file->Kind);
}

int CReviewLoader::Pending() const
{
    std::lock_guard lock(Lock);
    // Includes pictures already read but not yet taken out by event().
    return Asked;
}

void CReviewLoader::Run()
{
    for (;;) {
        CJob job;
        {
            std::unique_lock lock(Lock);
            Wake.wait(lock, [this] { return Stopping || !Jobs.empty(); });
            if (Stopping)
                return;
            job = Jobs.front();
            Jobs.pop_front();
        }
        CStoredPicture picture = ReadStoredPicture(job.Path, job.Kind);
        {
            std::lock_guard lock(Lock);
            if (Stopping)
                return;
            Done.push_back(std::move(picture));
        }
        PostAppMessage(this, PictureReadyMessage());
    }
}

bool CReviewLoader::event(QEvent* event)
{
    NoteEventReceived(event);
    if (event->type() != AppMessageEventType(PictureReadyMessage()))
        return QObject::event(event);
    // Takes all that is ready: the message for the first of two pictures may deliver both, and the
    // second message then finds Done empty.
    for (;;) {
        CStoredPicture picture;
        {
            std::lock_guard lock(Lock);
            if (Done.empty())
                break;
            picture = std::move(Done.front());
            Done.pop_front();
            --Asked;
        }
        // The lock is free here, so a slot can call Load or Pending.
        Q_EMIT Loaded(picture);
    }
    return true;
}
