/*
 * Shows the session journal's shot summary as a label that keeps itself current. A change of the
 * journal starts a short timer, whose end calls Refresh to read the summary for this run and set
 * text, colour and tooltip together.
 */
#include "view/ShotCounter.h"

#include "capture/CaptureSession.h"
#include "capture/SessionMessages.h"

#include <QTimer>

namespace {
constexpr int kRefreshDelayMs = 100;
}

CShotCounter::CShotCounter(CCaptureSession& session, QWidget* parent) : QLabel(parent), Session(session)
{
    setObjectName(QStringLiteral("ShotCounter"));
    RefreshSoon = new QTimer(this);
    RefreshSoon->setSingleShot(true);
    RefreshSoon->setInterval(kRefreshDelayMs);
    connect(RefreshSoon, &QTimer::timeout, this, &CShotCounter::Refresh);
    // Starting a running timer begins its wait anew, so changes at 0, 60 and 120 ms give one
    // reading, at about 220 ms.
    connect(&Session.Journal, &CJournal::Changed, RefreshSoon, qOverload<>(&QTimer::start));
    Refresh();
}

void CShotCounter::Refresh()
{
    const CJournalSummary summary = Session.Journal.Summary(Session.Journal.RunStartedMs());
    setText(ShotCountText(summary));
    Warning = !summary.Agrees();
    // The warning is the text's colour and a mark, so it shows in any theme.
    setStyleSheet(Warning ? QStringLiteral("color: #b00020; font-weight: bold;") : QString());
    setToolTip(Warning ? QStringLiteral("Not every shot of this session is stored: the Shots pane lists them with "
                                        "their files. Pictures still on the camera are fetched when it connects.")
                       : QStringLiteral("Shots released in this session, and of them stored with all their files"));
    // Comes after setText above, because it puts the mark before the text already set.
    if (Warning)
        setText(QStringLiteral("\u26A0 ") + text());
}
