#pragma once
// The session journal in the window: the "Shots" dock and the shot counter in
// the status bar (ShotsPane.h, ShotCounter.h); the journal's problems shown
// through the prompt; the shots fetched from the camera told in the status
// bar; and, once a camera is connected, the offer to resume a series the
// journal knows as interrupted, through the prompt (Yes resumes it on its
// grid, No marks it abandoned so it is not offered again).

#include <QObject>
#include <QPointer>

class CCaptureSession;
class CCaptureForm;
class CMainFrame;
class CShotCounter;
class CShotsPane;
class QLabel;

class CJournalTools : public QObject
{
    Q_OBJECT
public:
    CJournalTools(CMainFrame& frame, CCaptureSession& session, QObject* parent = nullptr);

    // Offers the newest interrupted series once per run (when a camera is
    // connected); true when one was offered.
    bool OfferResume();

    CShotsPane* Pane() const;
    CShotCounter* Counter() const;

private:
    void ShowStatus(const QString& text);

    CCaptureSession& Session;
    QPointer<QLabel> PromptPane;
    QPointer<CShotsPane> ShotsPane;
    QPointer<CShotCounter> ShotCounter;
    bool Offered = false;
};

// Sets up the journal's parts on the window; they live as long as the form.
CJournalTools* InstallJournalParts(CMainFrame& frame, CCaptureForm& form);
