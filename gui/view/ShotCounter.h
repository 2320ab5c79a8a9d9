#pragma once
// The shot counter in the status bar: "23 shots, 23 stored" for this run of
// the program, as the session journal records it; a warning when not every
// shot is stored ("23 shots, 21 stored: 2 not stored"). A shot is a release;
// it is stored when all its files are (a raw file and its JPEG count once).

#include <QLabel>

class CCaptureSession;
class QTimer;

class CShotCounter : public QLabel
{
    Q_OBJECT
public:
    explicit CShotCounter(CCaptureSession& session, QWidget* parent = nullptr);

    // Reads the journal again (the counter does so by itself when it changes).
    void Refresh();
    bool IsWarning() const { return Warning; }

private:
    CCaptureSession& Session;
    QTimer* RefreshSoon = nullptr;
    bool Warning = false;
};
