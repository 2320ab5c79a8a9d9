#pragma once
// The live view aids and the review, on the window: the View menu's and tool
// bar's toggles for the grid, the histogram, focus peaking (with its
// threshold slider) and the magnifier, remembered in the settings store; the
// camera's AF point moved by Ctrl+click and framed in the live view; the
// live view's frame rate in the status bar; and the review pane in a dock
// beside the capture view. The work is done by the core (CFrameAnalysis on
// the live view worker, CReviewLoader) and the live view control; this only
// connects them.
#include "display/ImageStatic.h"
#include "display/LiveViewAids.h"

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QSlider>
#include <QTimer>

class CCaptureForm;
class CCaptureSession;
class CMainFrame;
class CReviewPane;

class CLiveViewTools : public QObject
{
    Q_OBJECT
public:
    CLiveViewTools(CMainFrame& frame, CCaptureSession& session, CImageStatic& control, QObject* parent = nullptr);
    ~CLiveViewTools() override;

    // The live view of another camera is shown: the aids follow it.
    void Follow(CCaptureSession& session);

    // A toggle by its command number (ID_VIEW_GRID ... ID_VIEW_MAGNIFIER),
    // as its menu item and tool button do; the setting is stored.
    void SetAid(int id, bool on);
    bool IsAidOn(int id) const;
    void SetPeakingThreshold(int threshold);

    // Ctrl+click on the live view: the camera's AF point moves there when
    // the camera takes one from the computer; otherwise the prompt pane says
    // why.
    void OnFocusPointClicked(QPoint framePoint);
    // The status bar's second pane: the frame rate once measured, and the
    // magnifier's step.
    void UpdateStatus();

    const CLiveViewAidState& State() const { return Aids; }
    QSlider* ThresholdSlider() const { return Threshold; }

private:
    void ReadAfPoint();
    void Prompt(const QString& text);

    CMainFrame& Frame;
    // The session outlives this object's use of it: the form's view holds
    // it, and its signals stop with it.
    CCaptureSession* Session = nullptr;
    // The window's parts may go first when the window closes (the status bar
    // before the form), while the session still reports live view ending.
    QPointer<CImageStatic> Control;
    QPointer<QLabel> PromptPane;
    QPointer<QLabel> SecondPane;
    QPointer<QSlider> Threshold;
    CLiveViewAidState Aids;
    QTimer StatusTimer;
    // The AF point is read from the camera at the first frame of a run.
    bool AfPointWanted = true;
};

// Sets up the aids on the form's live view control and the review pane in a
// dock at the right of the frame; both live as long as the form.
CReviewPane* InstallReviewAndAids(CMainFrame& frame, CCaptureForm& form);
