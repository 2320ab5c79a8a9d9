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
// event to the receiver's thread (Qt is not built with it): the hand-over of
// our own messages is announced to it, release when posted, acquire when the
// receiver looks at an event. Nothing without ThreadSanitizer.
#if defined(__SANITIZE_THREAD__)
#define SHUTTERLANE_TSAN_ANNOTATIONS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SHUTTERLANE_TSAN_ANNOTATIONS 1
#endif
#endif
#ifdef SHUTTERLANE_TSAN_ANNOTATIONS
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

// Call first in an event handler that may receive messages from other threads.
inline void NoteEventReceived(QEvent* event)
{
#ifdef SHUTTERLANE_TSAN_ANNOTATIONS
    __tsan_acquire(event);
#else
    (void)event;
#endif
}

inline QEvent::Type AppMessageEventType(int message)
{
    return static_cast<QEvent::Type>(message);
}

// Queues a call for the context's thread; safe to call from any thread, from
// several at once. Under ThreadSanitizer the posts take a lock it can see and
// the call starts by acquiring what every post released, since Qt's queue
// lock is invisible to it.
#ifdef SHUTTERLANE_TSAN_ANNOTATIONS
inline std::mutex& PostedCallLock()
{
    static std::mutex lock;
    return lock;
}
#endif
template <typename Call>
void PostQueuedCall(QObject* context, Call&& call)
{
#ifdef SHUTTERLANE_TSAN_ANNOTATIONS
    std::lock_guard guard(PostedCallLock());
    __tsan_release(&PostedCallLock());
    QMetaObject::invokeMethod(
        context,
        [call = std::forward<Call>(call)]() mutable {
            __tsan_acquire(&PostedCallLock());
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
    auto* event = new QEvent(AppMessageEventType(message));
#ifdef SHUTTERLANE_TSAN_ANNOTATIONS
    __tsan_release(event);
#endif
    QCoreApplication::postEvent(receiver, event);
}
