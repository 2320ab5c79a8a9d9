#pragma once
#include "base/Clock.h"
#include "base/Prompt.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QThread>
#include <csignal>
#include <deque>
#include <ostream>
#include <utility>
#include <mutex>
#include <vector>

#include <sys/resource.h>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// A clock the test sets by hand.
class CManualClock : public IClock
{
public:
    explicit CManualClock(QDateTime now = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)), int32_t tick = 5)
        : Current(now), Tick(tick) {}
    QDateTime Now() const override { std::lock_guard l(Lock); return Current; }
    int32_t TickCountMs() const override { std::lock_guard l(Lock); return Tick; }
    void Set(QDateTime now) { std::lock_guard l(Lock); Current = now; }
    void SetTick(int32_t tick) { std::lock_guard l(Lock); Tick = tick; }
    void AdvanceMs(qint64 ms) { std::lock_guard l(Lock); Current = Current.addMSecs(ms); Tick = int32_t(uint32_t(Tick) + uint32_t(ms)); }

private:
    mutable std::mutex Lock;
    QDateTime Current;
    int32_t Tick;
};

// Installs itself as the clock for the lifetime of a test.
class CScopedClock : public CManualClock
{
public:
    template <typename... Args>
    explicit CScopedClock(Args&&... args) : CManualClock(std::forward<Args>(args)...) { SetClock(this); }
    ~CScopedClock() override { SetClock(nullptr); }
};

// Records every message box and answers from a queue (default: the first
// button's usual answer).
class CRecordingPrompt : public IPrompt
{
public:
    struct Shown { QString Text; QString Caption; PromptIcon Icon; PromptButtons Buttons; };

    CRecordingPrompt() { SetPrompt(this); }
    ~CRecordingPrompt() override { SetPrompt(nullptr); }

    int Show(const QString& text, const QString& caption, PromptIcon icon, PromptButtons buttons) override
    {
        std::lock_guard l(Lock);
        Boxes.push_back({text, caption, icon, buttons});
        if (!Answers.empty()) {
            const int answer = Answers.front();
            Answers.pop_front();
            return answer;
        }
        return buttons == PromptButtons::YesNo || buttons == PromptButtons::YesNoCancel ? IDYES : IDOK;
    }
    void SetNextAnswer(int answer) { std::lock_guard l(Lock); Answers.push_back(answer); }
    std::vector<Shown> Taken() { std::lock_guard l(Lock); return Boxes; }
    QStringList Texts() { std::lock_guard l(Lock); QStringList t; for (auto& b : Boxes) t << b.Text; return t; }

private:
    std::mutex Lock;
    std::vector<Shown> Boxes;
    std::deque<int> Answers;
};

// Handles this thread's events until done() holds; false when timeoutMs
// passed first.
template <typename Done> bool RunEventsUntil(Done done, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < timeoutMs) {
        QCoreApplication::processEvents();
        if (done())
            return true;
        QThread::msleep(5);
    }
    return false;
}

// The SHA-256 of a file as 64 hexadecimal digits; empty when it cannot be read.
inline QString FileSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

// A file size limit for the process while it lives: every write beyond it
// fails part-way, as on a full disk (SIGXFSZ ignored, so the write returns
// EFBIG instead of ending the process).
class CFileSizeLimit
{
public:
    explicit CFileSizeLimit(rlim_t bytes)
    {
        OldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &Old);
        rlimit limited = Old;
        limited.rlim_cur = bytes;
        Active = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~CFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &Old);
        std::signal(SIGXFSZ, OldHandler);
    }
    CFileSizeLimit(const CFileSizeLimit&) = delete;
    CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;
    bool Active = false;

private:
    rlimit Old{};
    void (*OldHandler)(int) = nullptr;
};
