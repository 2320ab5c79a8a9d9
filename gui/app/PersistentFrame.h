#pragma once
#include "base/WindowPlacement.h"

#include <QMainWindow>

// A main window that remembers its normal rectangle, its minimised or
// maximised state and its tool bar state from one run to the next, in the
// profile section "window size".
class CPersistentFrame : public QMainWindow
{
    Q_OBJECT
public:
    explicit CPersistentFrame(QWidget* parent = nullptr);
    ~CPersistentFrame() override;

    // Shows the window. The first call restores the stored placement and bar
    // state, and the stored state decides how it is shown; later calls show it
    // with the given command.
    void ActivateFrame(CShowCommand command = CShowCommand::Show);

    // Writes "rect", "icon", "max" and the tool bar state. Runs once, when the
    // window closes (or, if it never closed, when it is destroyed), and only
    // for a window that was shown.
    void SavePlacement();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowWith(CShowCommand command, bool restoreToMaximized);
    // The first start's window, shown: moved and shrunk into the screen's free area.
    void FitIntoScreen();

    bool FirstTime = true;
    bool PlacementSaved = false;
};
