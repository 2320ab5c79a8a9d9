/*
 * Connects a session's journal to the main window. The constructor puts the shots pane in a side
 * dock and the counter in the status bar, then turns the session's signals into prompts, status
 * text and, on a connection, a deferred call of OfferResume. That call abandons the older
 * interrupted series and lets the user's answer decide the newest. The Offered flag limits this to
 * one round per object.
 */
#include "view/JournalTools.h"

#include "app/MainFrame.h"
#include "base/Prompt.h"
#include "capture/CaptureSession.h"
#include "capture/SessionMessages.h"
#include "view/CaptureForm.h"
#include "view/ShotCounter.h"
#include "view/ShotsPane.h"
#include "view/ShutterlaneView.h"

#include <QDockWidget>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>

CJournalTools::CJournalTools(CMainFrame& frame, CCaptureSession& session, QObject* parent)
    : QObject(parent), Session(session), PromptPane(frame.PromptPane())
{
    setObjectName(QStringLiteral("JournalTools"));
    auto* dock = new QDockWidget(QStringLiteral("Shots"), &frame);
    dock->setObjectName(QStringLiteral("ShotsDock"));
    dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    ShotsPane = new CShotsPane(Session, dock);
    dock->setWidget(ShotsPane);
    frame.AddSideDock(dock);
    // The frame owns the dock, so it would outlive this object without this connection.
    connect(this, &QObject::destroyed, dock, &QObject::deleteLater);

    ShotCounter = new CShotCounter(Session);
    frame.statusBar()->addPermanentWidget(ShotCounter);
    connect(this, &QObject::destroyed, ShotCounter, &QObject::deleteLater);

    connect(&Session, &CCaptureSession::JournalProblem, this, [](const QString& text) {
        Prompt().Show(text, QStringLiteral("Shutterlane"), PromptIcon::Warning, PromptButtons::Ok);
    });
    connect(&Session, &CCaptureSession::FetchedFromCamera, this,
            [this](uint32_t shots, uint32_t failed) { ShowStatus(FetchedText(shots, failed)); });
    // Asked once the window is up and a camera is there to go on with.
    connect(&Session, &CCaptureSession::ConnectionChanged, this, [this] {
        if (Session.IsConnected() && !Offered)
            QTimer::singleShot(0, this, &CJournalTools::OfferResume);
    });
}

bool CJournalTools::OfferResume()
{
    // These exits leave Offered false, so a later connection can still bring the offer.
    if (Offered || !Session.IsConnected() || Session.Series.IsRunning())
        return false;
    // Set before the prompt opens, so a call arriving meanwhile returns at once; finding no series
    // uses up the round too.
    Offered = true;
    const std::vector<CJournalSeries> interrupted = Session.InterruptedSeries();
    if (interrupted.empty())
        return false;
    // The newest; older ones are not offered again either.
    for (size_t i = 0; i + 1 < interrupted.size(); ++i)
        Session.AbandonSeries(interrupted[i].Id);
    // With three series the loop has abandoned 0 and 1, and this is 2.
    const CJournalSeries& series = interrupted.back();
    const CUserMessage offer = ResumeOfferMessage(series);
    if (Prompt().Show(offer.Text, offer.Caption, offer.Icon, PromptButtons::YesNo) != IDYES) {
        Session.AbandonSeries(series.Id);
        return true;
    }
    const CResumeResult resumed = Session.ResumeSeries(series.Id);
    if (resumed.Succeeded())
        ShowStatus(ResumedText(series, resumed.Missed, resumed.Remaining));
    else
        ShowError(QStringLiteral("The interrupted series could not be resumed."));
    // True even after a failed resume: it tells that an offer was made, not that the series runs.
    return true;
}

CShotsPane* CJournalTools::Pane() const
{
    return ShotsPane;
}

CShotCounter* CJournalTools::Counter() const
{
    return ShotCounter;
}

void CJournalTools::ShowStatus(const QString& text)
{
    if (PromptPane)
        PromptPane->setText(text);
}

CJournalTools* InstallJournalParts(CMainFrame& frame, CCaptureForm& form)
{
    return new CJournalTools(frame, form.View().Session, &form);
}
