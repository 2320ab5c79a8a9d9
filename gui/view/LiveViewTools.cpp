/*
 * Keeps the live view aids in step between the window's commands, the stored settings, the image
 * control and the session being shown. Commands and the slider end in SetAid and
 * SetPeakingThreshold, which write the new state to every holder and save it if it changed. The
 * control is given a pointer to the Aids member, while the histogram and peaking switches also
 * live in the session's analysis, so Follow has to carry them over when the session changes.
 * InstallReviewAndAids builds this object and the review dock and makes both follow the view's
 * selection.
 */
#include "view/LiveViewTools.h"

#include "app/MainFrame.h"
#include "app/Resources.h"
#include "base/AppContext.h"
#include "camera/CameraSettings.h"
#include "capture/CaptureSession.h"
#include "display/ImageStatic.h"
#include "view/CaptureForm.h"
#include "view/FormIds.h"
#include "view/ReviewPane.h"
#include "view/ShutterlaneView.h"

#include <QAction>
#include <algorithm>
#include <QDockWidget>
#include <QLabel>
#include <QSlider>
#include <QToolBar>

namespace {

constexpr int kAidCommands[] = {ID_VIEW_GRID, ID_VIEW_HISTOGRAM, ID_VIEW_PEAKING, ID_VIEW_MAGNIFIER};
constexpr int kStatusPeriodMs = 500;
// The review's share of the window's width at the first start: a sixth,
// within a width that shows a picture and a width that leaves the live view
// its share on small screens.
constexpr int kReviewMinWidth = 200;
// A window 1500 wide gives 250; 1000 gives 166, raised to 200; 2400 gives 400, cut to 320.
constexpr int kReviewMaxWidth = 320;

// Returns a reference, so the caller reads and writes the setting through it. An id outside
// kAidCommands falls to the magnifier's setting, so callers must sort out unknown ids first.
int32_t& StoredSwitch(int id)
{
    CAppSettings& settings = App().Settings;
    switch (id) {
    case ID_VIEW_GRID: return settings.ShowGrid;
    case ID_VIEW_HISTOGRAM: return settings.ShowHistogram;
    case ID_VIEW_PEAKING: return settings.FocusPeaking;
    default: return settings.Magnifier;
    }
}

} // namespace

CLiveViewTools::CLiveViewTools(CMainFrame& frame, CCaptureSession& session, CImageStatic& control, QObject* parent)
    : QObject(parent), Frame(frame), Control(&control), PromptPane(frame.PromptPane()),
      SecondPane(frame.SecondPane())
{
    setObjectName(QStringLiteral("LiveViewTools"));
    // Must come first: SetAid and SetPeakingThreshold below use Session without a null test.
    Follow(session);
    control.SetAids(&Aids);

    Threshold = new QSlider(Qt::Horizontal);
    Threshold->setObjectName(QStringLiteral("PeakingThreshold"));
    Threshold->setRange(peaking::kMinThreshold, peaking::kMaxThreshold);
    Threshold->setFixedWidth(80);
    Threshold->setToolTip(QStringLiteral("Focus peaking threshold: to the left more edges are tinted, to the "
                                         "right only the sharpest"));
    if (QToolBar* bar = Frame.MainToolBar())
        bar->insertWidget(Frame.CommandAction(ID_VIEW_MAGNIFIER), Threshold);
    // Connected after setRange, so that a value moved by the range is not taken for the user's
    // choice and saved over the stored threshold.
    connect(Threshold, &QSlider::valueChanged, this, &CLiveViewTools::SetPeakingThreshold);

    for (int id : kAidCommands) {
        QAction* action = Frame.CommandAction(id);
        if (!action)
            continue;
        action->setCheckable(true);
        action->setEnabled(true);
        connect(action, &QAction::toggled, this, [this, id](bool on) { SetAid(id, on); });
    }
    // The stored switches; the actions follow through SetAid.
    for (int id : kAidCommands)
        SetAid(id, StoredSwitch(id) != 0);
    // Also brings a stored value outside the range back into it and saves the corrected one.
    SetPeakingThreshold(App().Settings.PeakingThreshold);

    connect(&control, &CImageStatic::FocusPointClicked, this, &CLiveViewTools::OnFocusPointClicked);
    connect(&control, &CImageStatic::MagnifierChanged, this, &CLiveViewTools::UpdateStatus);
    StatusTimer.setInterval(kStatusPeriodMs);
    connect(&StatusTimer, &QTimer::timeout, this, &CLiveViewTools::UpdateStatus);
    StatusTimer.start();
}

// Moves the signal connections and the analysis pointer to another session. Grid and magnifier
// stay on by themselves because their flags are in Aids; histogram, peaking and threshold are
// copied from the old session's analysis. On the first call there is no old session, and the
// constructor sets the switches afterwards.
void CLiveViewTools::Follow(CCaptureSession& session)
{
    if (Session == &session)
        return;
    CCaptureSession* const before = Session;
    // Drops every connection from the old live view to this object; otherwise its frames and its
    // clearing would still change the AF point and zoom shown for the new one.
    if (before)
        disconnect(&before->LiveView, nullptr, this, nullptr);
    Session = &session;
    Aids.Analysis = &Session->LiveView.Analysis;
    connect(&Session->LiveView, &CLiveViewRunner::FrameReady, this, [this] {
        if (AfPointWanted)
            ReadAfPoint();
    });
    connect(&Session->LiveView, &CLiveViewRunner::Cleared, this, [this] {
        AfPointWanted = true;
        Aids.AfPoint.reset();
        Aids.Zoom = 0;
        UpdateStatus();
    });
    if (before) {
        // The aids switched on go on with the camera shown; its AF point is
        // read at its next frame.
        Session->LiveView.Analysis.HistogramOn = before->LiveView.Analysis.HistogramOn.load();
        Session->LiveView.Analysis.PeakingOn = before->LiveView.Analysis.PeakingOn.load();
        Session->LiveView.Analysis.PeakingThreshold = before->LiveView.Analysis.PeakingThreshold.load();
        AfPointWanted = true;
        Aids.AfPoint.reset();
        Aids.Zoom = 0;
        if (Control)
            Control->update();
        UpdateStatus();
    }
}

CLiveViewTools::~CLiveViewTools()
{
    // The control holds a pointer to the Aids member, which is about to go.
    if (Control)
        Control->SetAids(nullptr);
}

void CLiveViewTools::Prompt(const QString& text)
{
    if (PromptPane)
        PromptPane->setText(text);
}

// Changing an action here emits toggled, which calls SetAid again with the same value. The inner
// call finds the action already in place and stops there, so the two do not chase each other.
void CLiveViewTools::SetAid(int id, bool on)
{
    switch (id) {
    case ID_VIEW_GRID: Aids.Grid = on; break;
    case ID_VIEW_HISTOGRAM:
        Aids.Histogram = on;
        Session->LiveView.Analysis.HistogramOn = on;
        break;
    case ID_VIEW_PEAKING: Session->LiveView.Analysis.PeakingOn = on; break;
    case ID_VIEW_MAGNIFIER:
        Aids.MagnifierOn = on;
        if (!on)
            Aids.Zoom = 0;
        break;
    // Leaves before StoredSwitch, which would take an unknown id for the magnifier.
    default: return;
    }
    if (QAction* action = Frame.CommandAction(id); action && action->isChecked() != on)
        action->setChecked(on);
    int32_t& stored = StoredSwitch(id);
    // Saves on a real change, so applying the stored switches at the start writes nothing when
    // they hold 0 or 1.
    if (stored != (on ? 1 : 0)) {
        stored = on ? 1 : 0;
        App().Settings.Save();
    }
    if (Control)
        Control->update();
    UpdateStatus();
}

bool CLiveViewTools::IsAidOn(int id) const
{
    switch (id) {
    case ID_VIEW_GRID: return Aids.Grid;
    case ID_VIEW_HISTOGRAM: return Aids.Histogram;
    case ID_VIEW_PEAKING: return Session->LiveView.Analysis.PeakingOn;
    case ID_VIEW_MAGNIFIER: return Aids.MagnifierOn;
    default: return false;
    }
}

void CLiveViewTools::SetPeakingThreshold(int threshold)
{
    threshold = std::clamp(threshold, peaking::kMinThreshold, peaking::kMaxThreshold);
    Session->LiveView.Analysis.PeakingThreshold = threshold;
    // Moving the slider calls this method again through valueChanged; the inner call saves a
    // changed value, and the outer one then finds it stored already.
    if (Threshold && Threshold->value() != threshold)
        Threshold->setValue(threshold);
    if (App().Settings.PeakingThreshold != threshold) {
        App().Settings.PeakingThreshold = threshold;
        App().Settings.Save();
    }
}

void CLiveViewTools::OnFocusPointClicked(QPoint framePoint)
{
    CCameraSettings& settings = Session->Settings;
    if (!settings.CanSetAfPoint()) {
        Prompt(QStringLiteral("This camera does not take its AF point from the computer."));
        return;
    }
    const CSettingResult result = settings.SetAfPoint(framePoint);
    if (!result.Ok()) {
        Prompt(result.Message());
        return;
    }
    // Set after the camera has accepted the point, so a refused click leaves the old mark in
    // place.
    Aids.AfPoint = framePoint;
    if (Control)
        Control->update();
}

void CLiveViewTools::ReadAfPoint()
{
    // Cleared before the attempt, so a camera that cannot give its point is not asked again at
    // each frame.
    AfPointWanted = false;
    CCameraSettings& settings = Session->Settings;
    QPoint point;
    if (settings.CanReadAfPoint() && settings.ReadAfPoint(point).Ok())
        Aids.AfPoint = point;
}

// Builds the pane's text from two optional parts: 24.96 fps with Zoom 2 gives "Live view 25.0 fps
// Magnifier 200%". With neither part the pane is emptied. Besides the timer, changes of aid,
// magnifier and session call it, so they show at once.
void CLiveViewTools::UpdateStatus()
{
    QString text;
    const double fps = Session->LiveView.LiveViewFps;
    if (Session->LiveView.LiveViewRunning == 1 && fps > 0)
        text = QStringLiteral("Live view %1 fps").arg(fps, 0, 'f', 1);
    if (Aids.Zoom > 0)
        text += (text.isEmpty() ? QString() : QStringLiteral("  ")) +
                QStringLiteral("Magnifier %1%").arg(Aids.Zoom * 100);
    if (SecondPane && SecondPane->text() != text)
        SecondPane->setText(text);
}

CReviewPane* InstallReviewAndAids(CMainFrame& frame, CCaptureForm& form)
{
    CShutterlaneView& view = form.View();
    CCaptureSession& session = view.Session;
    CLiveViewTools* tools = nullptr;
    // If the control is missing or of another type, tools stays null and the review is still set
    // up.
    if (auto* control = qobject_cast<CImageStatic*>(form.Control(IDC_LIVEVIEW)))
        tools = new CLiveViewTools(frame, session, *control, &form);

    auto* dock = new QDockWidget(QStringLiteral("Review"), &frame);
    dock->setObjectName(QStringLiteral("ReviewDock"));
    dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable |
                      QDockWidget::DockWidgetClosable);
    auto* pane = new CReviewPane(dock);
    pane->Follow(session);
    // Asked for each picture as it is added, so it gives the camera selected at that moment.
    pane->SetCameraMark([&view] { return view.CameraLabel(view.Selected()); });
    // Another camera chosen: the aids and the review follow it.
    QObject::connect(&view, &CShutterlaneView::SelectionChanged, pane, [tools, pane](CCaptureSession& chosen) {
        if (tools)
            tools->Follow(chosen);
        pane->Follow(chosen);
    });
    dock->setWidget(pane);
    frame.AddSideDock(dock);
    // Its pictures stay beside the live view in full screen.
    CMainFrame::KeepInFullScreen(dock);
    // Narrow enough to leave the live view most of the window; the user can
    // narrow it further or hide it (View, Review).
    frame.resizeDocks({dock}, {std::clamp(frame.width() / 6, kReviewMinWidth, kReviewMaxWidth)}, Qt::Horizontal);
    if (QAction* shown = frame.CommandAction(ID_VIEW_REVIEW)) {
        shown->setEnabled(true);
        shown->setChecked(true);
        // Uses triggered, which setChecked does not emit. The connection below can therefore set
        // the check mark when the dock is closed by its own button without driving the dock again.
        QObject::connect(shown, &QAction::triggered, dock, &QWidget::setVisible);
        QObject::connect(dock->toggleViewAction(), &QAction::toggled, shown, &QAction::setChecked);
    }
    // The pane goes with the form: its reader thread ends before the session.
    QObject::connect(&form, &QObject::destroyed, dock, &QObject::deleteLater);
    return pane;
}
