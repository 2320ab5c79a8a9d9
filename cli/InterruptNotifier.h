#pragma once
#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a Qt signal on the thread that created the
// notifier. The handler only writes the signal's number into a pipe; the work
// happens when the event loop reads it, never inside the handler. While the
// notifier exists the two signals no longer end the process.
class CInterruptNotifier : public QObject
{
    Q_OBJECT
public:
    explicit CInterruptNotifier(QObject* parent = nullptr);
    ~CInterruptNotifier() override;

    bool IsValid() const { return Notifier != nullptr; }

Q_SIGNALS:
    void Interrupted(int signalNumber);

private:
    void ReadPipe();

    QSocketNotifier* Notifier = nullptr;
};
