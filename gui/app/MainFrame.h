#pragma once
#include "app/PersistentFrame.h"

#include <QHash>
#include <QList>
#include <QPointer>

class CDeviceMonitor;
class QAction;
class QDockWidget;
class QLabel;
class QShortcut;
class QStatusBar;
class QToolBar;

// The program's one top-level window: menu 128 with its accelerators, tool bar
// 128, the status bar with the prompt pane, "Always on top", the device watch
// that tells the view when a device arrives or leaves, the docks at the right
// of the live view, full screen for the pictures and the dark theme.
//
// Every command of the menu and tool bar is one QAction, found by its number
// with CommandAction (object name "command<id>", data the id). The view's
// commands start disabled: the view connects them and enables each as its own
// rules say.
class CMainFrame : public CPersistentFrame
{
    Q_OBJECT
public:
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    QAction* CommandAction(int id) const;

    // The capture view fills the client area and receives WM_DEVICE_CHANGED.
    void SetView(QWidget* view);
    QWidget* View() const { return ActiveView; }

    // 1 while the window is kept above others; never stored.
    int AlwaysOnTop = 0;

    // Command 32785: toggles AlwaysOnTop and its check mark.
    void OnAlwaysOnTop();
    // A device broadcast: arrival, removal or a change of the device nodes
    // posts WM_DEVICE_CHANGED to the view; other kinds do nothing.
    void OnDeviceChange(int eventType);

    // Command 32854: the pictures alone, full screen. The menu, the tool bar,
    // the status bar, the form (through PicturesFullScreenChanged) and every
    // dock but those kept for it are hidden; leaving brings each back as it
    // was, with the window's state and size. F11 toggles; Escape leaves the
    // live view's magnifier first, then full screen.
    void SetPicturesFullScreen(bool on);
    bool IsPicturesFullScreen() const { return PicturesFullScreen; }
    // A dock that shows pictures and stays in full screen (the review).
    static void KeepInFullScreen(QDockWidget* dock);
    // A dock at the right of the live view (the review and the like): the
    // first takes the right side's whole height, each further one becomes a
    // tab beside it, so docks never take the live view's room.
    void AddSideDock(QDockWidget* dock);
    // Command 32856: the dark theme on or off, stored in the settings.
    void SetDarkTheme(bool dark);

    QLabel* PromptPane() const { return Prompt; }
    QLabel* SecondPane() const { return Second; }
    QToolBar* MainToolBar() const { return ToolBar; }

Q_SIGNALS:
    void PicturesFullScreenChanged(bool on);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateCommands();
    void CreateMenu();
    void CreateToolBar();
    void CreateStatusBar();
    void OnEscapeInFullScreen();

    QStatusBar* StatusBar = nullptr;
    // The tool bar sits in the window's top tool bar area, which plays the
    // part of the rebar: the band can be moved there by its gripper.
    QToolBar* ToolBar = nullptr;
    QLabel* Prompt = nullptr;
    QLabel* Second = nullptr;
    QHash<int, QAction*> Commands;
    CDeviceMonitor* DeviceMonitor = nullptr;
    QPointer<QWidget> ActiveView;

    // What full screen hid and changed, to bring it back as it was.
    bool PicturesFullScreen = false;
    QShortcut* EscapeShortcut = nullptr;
    Qt::WindowStates StateBeforeFullScreen;
    QRect GeometryBeforeFullScreen;
    QByteArray LayoutBeforeFullScreen;
    QList<QPointer<QWidget>> HiddenForFullScreen;
    QList<QPointer<QDockWidget>> SideDocks;
};
