#pragma once
#include "app/PersistentFrame.h"

#include <QHash>
#include <QPointer>

class CDeviceMonitor;
class QAction;
class QLabel;
class QStatusBar;
class QToolBar;

// The program's one top-level window: menu 128 with its accelerators, tool bar
// 128, the status bar with the prompt pane, "Always on top", and the device
// watch that tells the view when a device arrives or leaves.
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

    QLabel* PromptPane() const { return Prompt; }
    QLabel* SecondPane() const { return Second; }
    QToolBar* MainToolBar() const { return ToolBar; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateCommands();
    void CreateMenu();
    void CreateToolBar();
    void CreateStatusBar();

    QStatusBar* StatusBar = nullptr;
    // The tool bar sits in the window's top tool bar area, which plays the
    // part of the rebar: the band can be moved there by its gripper.
    QToolBar* ToolBar = nullptr;
    QLabel* Prompt = nullptr;
    QLabel* Second = nullptr;
    QHash<int, QAction*> Commands;
    CDeviceMonitor* DeviceMonitor = nullptr;
    QPointer<QWidget> ActiveView;
};
