#pragma once
#include <QByteArray>
#include <QObject>

class CCliOutput;
class QSocketNotifier;

// The core writes a few diagnostic lines to standard output (such as "Image
// object is opened."). The command line keeps standard output for its own
// lines: while the relay exists, file descriptor 1 is a pipe whose lines are
// passed on to standard error through the output (which first clears a live
// progress or status line, so the two never mix on one terminal line).
class CStdoutRelay : public QObject
{
    Q_OBJECT
public:
    explicit CStdoutRelay(CCliOutput& output, QObject* parent = nullptr);
    // Passes on what is left; standard output then goes to standard error.
    ~CStdoutRelay() override;

    // Passes on every whole line waiting in the pipe.
    void Drain();

private:
    CCliOutput& Output;
    int ReadFd = -1;
    QSocketNotifier* Notifier = nullptr;
    QByteArray Pending;
    bool Draining = false;
};
