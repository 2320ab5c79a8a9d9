#include "app/PersistentFrame.h"

#include "base/Profile.h"

#include <QCloseEvent>
#include <QScreen>

CPersistentFrame::CPersistentFrame(QWidget* parent) : QMainWindow(parent)
{
}

CPersistentFrame::~CPersistentFrame()
{
    SavePlacement();
}

void CPersistentFrame::ActivateFrame(CShowCommand command)
{
    if (!FirstTime) {
        ShowWith(command, windowState().testFlag(Qt::WindowMaximized));
        return;
    }
    FirstTime = false;

    auto profile = OpenProfile();
    const CStoredPlacement stored = ReadWindowPlacement(*profile);
    const std::optional<CPlacementRect> rect = ParsePlacementRect(stored.Rect);
    // The stored state replaces whatever show command the caller passed.
    const CShowPlan plan = ChooseShowPlan(stored.Icon, stored.Max);

    const QByteArray barState = ReadBarState(*profile);
    if (!barState.isEmpty())
        restoreState(barState);

    // Applied as stored, with no check against the screens; without a stored
    // rectangle the window keeps the place and size it was given.
    if (rect)
        setGeometry(rect->Left, rect->Top, rect->Right - rect->Left, rect->Bottom - rect->Top);

    ShowWith(plan.Command, plan.RestoreToMaximized);
    if (!rect && plan.Command == CShowCommand::ShowNormal)
        FitIntoScreen();
}

void CPersistentFrame::FitIntoScreen()
{
    const QScreen* screen = this->screen();
    if (!screen)
        return;
    // The frame is known once the window is shown; the window is moved and
    // shrunk only when its frame reaches beyond the screen's free area.
    const QRect frame = frameGeometry();
    const QRect fitted = FitIntoArea(frame, screen->availableGeometry());
    if (fitted == frame)
        return;
    const QMargins decoration(geometry().left() - frame.left(), geometry().top() - frame.top(),
                              frame.right() - geometry().right(), frame.bottom() - geometry().bottom());
    setGeometry(fitted.marginsRemoved(decoration));
}

void CPersistentFrame::ShowWith(CShowCommand command, bool restoreToMaximized)
{
    switch (command) {
    case CShowCommand::Show:
        show();
        break;
    case CShowCommand::ShowNormal:
        showNormal();
        break;
    case CShowCommand::ShowMaximized:
        showMaximized();
        break;
    case CShowCommand::ShowMinimizedNoActivate: {
        // Minimised, and maximised again when the user restores it.
        Qt::WindowStates state = Qt::WindowMinimized;
        if (restoreToMaximized)
            state |= Qt::WindowMaximized;
        const bool wasWithoutActivating = testAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_ShowWithoutActivating, true);
        setWindowState(state);
        show();
        setAttribute(Qt::WA_ShowWithoutActivating, wasWithoutActivating);
        break;
    }
    }
}

void CPersistentFrame::SavePlacement()
{
    // A window that was never shown has no placement of its own to keep.
    if (PlacementSaved || FirstTime)
        return;
    PlacementSaved = true;

    const Qt::WindowStates state = windowState();
    // The normal rectangle, also while the window is maximised or minimised.
    QRect normal = normalGeometry();
    if (!normal.isValid())
        normal = geometry();
    const CPlacementRect rect{normal.left(), normal.top(), normal.left() + normal.width(),
                              normal.top() + normal.height()};
    const CIconMax iconMax =
        ComputeIconMax(state.testFlag(Qt::WindowMinimized), state.testFlag(Qt::WindowMaximized));

    auto profile = OpenProfile();
    WriteWindowPlacement(*profile, rect, iconMax);
    WriteBarState(*profile, saveState());
    profile->sync();
}

void CPersistentFrame::closeEvent(QCloseEvent* event)
{
    SavePlacement();
    QMainWindow::closeEvent(event);
}
