#pragma once
#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>

#include <mutex>
#include <utility>

// The program's own window messages. Each is posted to the view as an event
// of the same number, never delivered by a direct call, so a worker thread or
// the device monitor only queues it and the user interface thread handles it.
constexpr int WM_USER = 0x0400;
constexpr int WM_LIVEVIEW_UPDATE = WM_USER + 2002; // 0x0BD2: a new live view frame is ready
constexpr int WM_DEVICE_CHANGED = WM_USER + 2003;  // 0x0BD3: a device arrived, left or changed

static_assert(WM_LIVEVIEW_UPDATE == 0x0BD2 && WM_DEVICE_CHANGED == 0x0BD3);
static_assert(WM_LIVEVIEW_UPDATE >= QEvent::User && WM_DEVICE_CHANGED <= QEvent::MaxUser,
              "the message numbers must be usable as user event types");

// ThreadSanitizer cannot see the lock with which Qt's event queue hands an
// event to the receiver's thread, nor the lock of the queue itself (Qt is not
// built with it). Under ThreadSanitizer every post from any thread therefore
// holds one lock of ours, and a receiver takes that lock once before it looks
// at what was posted: what the poster made before or while posting is then
// ordered before the receiver's reading, as it really is. Nothing without
// ThreadSanitizer.
#if defined(__SANITIZE_THREAD__)
#define SHUTTERLANE_TSAN_ANNOTATIONS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SHUTTERLANE_TSAN_ANNOTATIONS 1
#endif
#endif
#ifdef SHUTTERLANE_TSAN_ANNOTATIONS
inline std::mutex& PostingLock()
{
    static std::mutex lock;
    return lock;
}
#endif

// Call first where a post from another thread is received.
inline void NotePostReceived()
{
#ifdef SHUTTERLANE_TSAN_ANNOTATIONS
    std::lock_guard guard(PostingLock());
#endif
}

// Call first in an event handler that may receive messages from other threads.
inline void NoteEventReceived(QEvent*)
{
    NotePostReceived();
}

// Queues the event for the receiver's thread; safe to call from any thread,
// from several at once. The receiver's event handler starts with
// NoteEventReceived.
inline void PostEventFromAnyThread(QObject* receiver, QEvent* event)
{
#ifdef SHUTTERLANE_TSAN_ANNOTATIONS
    std::lock_guard guard(PostingLock());
#endif
    QCoreApplication::postEvent(receiver, event);
}

inline QEvent::Type AppMessageEventType(int message)
{
    return static_cast<QEvent::Type>(message);
}

// Queues a call for the context's thread; safe to call from any thread, from
// several at once.
template <typename Call>
void PostQueuedCall(QObject* context, Call&& call)
{
#ifdef SHUTTERLANE_TSAN_ANNOTATIONS
    std::lock_guard guard(PostingLock());
    QMetaObject::invokeMethod(
        context,
        [call = std::forward<Call>(call)]() mutable {
            NotePostReceived();
            call();
        },
        Qt::QueuedConnection);
#else
    QMetaObject::invokeMethod(context, std::forward<Call>(call), Qt::QueuedConnection);
#endif
}

// Queues the message for the receiver's thread; safe to call from any thread.
inline void PostAppMessage(QObject* receiver, int message)
{
    if (!receiver)
        return;
    PostEventFromAnyThread(receiver, new QEvent(AppMessageEventType(message)));
}
