#include "app/MainFrame.h"

#include "base/AppContext.h"
#include "base/DeviceMonitor.h"
#include "base/Messages.h"
#include "base/WindowPlacement.h"
#include "app/ElidedLabel.h"
#include "app/Resources.h"
#include "app/Theme.h"
#include "display/ImageStatic.h"

#include <QAction>
#include <QCloseEvent>
#include <QDockWidget>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>

// The pictures are compiled into the GUI library; a static library needs to
// register them by hand.
static void InitFrameResources()
{
    Q_INIT_RESOURCE(shutterlane);
}

namespace {

// Commands the frame or the application handles; the others belong to the
// view and wait for it.
bool IsFrameOrAppCommand(int id)
{
    return id == ID_VIEW_ALWAYSONTOP || id == ID_VIEW_FULLSCREEN || id == ID_VIEW_DARKTHEME ||
           id == ID_HELP_CHECKFORUPDATES || id == ID_APP_ABOUT || id == ID_APP_EXIT;
}

const char* const kHasToolTipProperty = "shutterlaneHasToolTip";
const char* const kKeptInFullScreenProperty = "shutterlaneKeptInFullScreen";

// Menus highlight disabled items too, so the prompt of a command that is not
// available right now still shows in the status bar.
class CMenuStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_Menu_AllowActiveAndDisabled)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

CMainFrame::CMainFrame(QWidget* parent) : CPersistentFrame(parent)
{
    InitFrameResources();
    // The title is the application's alone, with no document name.
    setWindowTitle(LoadResString(AFX_IDS_APP_TITLE));
    setWindowIcon(QIcon(QString::fromLatin1(kMainFrameIcon)));

    CreateCommands();
    CreateMenu();
    CreateToolBar();
    CreateStatusBar();
    // The right side's docks run from the tool bar to the status bar, their
    // tabs above them.
    setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
    setTabPosition(Qt::RightDockWidgetArea, QTabWidget::North);

    // Without a stored rectangle the window opens where the system puts it,
    // as large as it needs to be, within the screen it opens on.
    if (QScreen* screen = this->screen())
        resize(FirstStartSize(screen->availableGeometry().size()));

    DeviceMonitor = new CDeviceMonitor(this);
    connect(DeviceMonitor, &CDeviceMonitor::DeviceChanged, this, &CMainFrame::OnDeviceChange);

    EscapeShortcut = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    EscapeShortcut->setEnabled(false);
    connect(EscapeShortcut, &QShortcut::activated, this, &CMainFrame::OnEscapeInFullScreen);
    SetDarkTheme(App().Settings.DarkTheme != 0);
}

CMainFrame::~CMainFrame()
{
    // The placement and the bars are kept as they are outside full screen.
    SetPicturesFullScreen(false);
}

void CMainFrame::CreateCommands()
{
    for (const CPopupMenuRes& popup : MainMenuResource()) {
        for (const CMenuItemRes& item : popup.Items) {
            if (item.Id == 0)
                continue;
            auto* action = new QAction(QString::fromUtf8(item.Text), this);
            action->setObjectName(QStringLiteral("command%1").arg(item.Id));
            action->setData(item.Id);
            // Commands without a string of their own show no prompt and no tool tip.
            action->setStatusTip(CommandPrompt(item.Id));
            const QString toolTip = CommandToolTip(item.Id);
            action->setToolTip(toolTip);
            action->setProperty(kHasToolTipProperty, !toolTip.isEmpty());
            action->setEnabled(IsFrameOrAppCommand(item.Id));
            addAction(action); // so its shortcut works wherever the focus is in the window
            Commands.insert(item.Id, action);
        }
    }
    for (const CAcceleratorRes& accelerator : AcceleratorResource())
        Commands.value(accelerator.Id)->setShortcut(QKeySequence(QString::fromLatin1(accelerator.Key)));

    QAction* alwaysOnTop = Commands.value(ID_VIEW_ALWAYSONTOP);
    alwaysOnTop->setCheckable(true);
    connect(alwaysOnTop, &QAction::triggered, this, &CMainFrame::OnAlwaysOnTop);

    QAction* fullScreen = Commands.value(ID_VIEW_FULLSCREEN);
    fullScreen->setCheckable(true);
    connect(fullScreen, &QAction::triggered, this, &CMainFrame::SetPicturesFullScreen);
    QAction* darkTheme = Commands.value(ID_VIEW_DARKTHEME);
    darkTheme->setCheckable(true);
    connect(darkTheme, &QAction::triggered, this, &CMainFrame::SetDarkTheme);
    Commands.value(ID_VIEW_REVIEW)->setCheckable(true);
}

void CMainFrame::CreateMenu()
{
    QMenuBar* bar = menuBar();
    auto* menuStyle = new CMenuStyle;
    menuStyle->setParent(this);
    for (const CPopupMenuRes& popup : MainMenuResource()) {
        QMenu* menu = bar->addMenu(QString::fromUtf8(popup.Text));
        menu->setStyle(menuStyle);
        for (const CMenuItemRes& item : popup.Items) {
            if (item.Id == 0)
                menu->addSeparator();
            else
                menu->addAction(Commands.value(item.Id));
        }
    }
}

void CMainFrame::CreateToolBar()
{
    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setIconSize(QSize(kToolBarButtonWidth, kToolBarButtonHeight));
    ToolBar->setMovable(true);
    ToolBar->setFloatable(false);
    ToolBar->setAllowedAreas(Qt::TopToolBarArea);
    addToolBar(Qt::TopToolBarArea, ToolBar);

    for (const CToolBarButtonRes& button : ToolBarResource()) {
        if (button.Id == 0) {
            ToolBar->addSeparator();
            continue;
        }
        QAction* action = Commands.value(button.Id);
        action->setIcon(ThemedIcon(QString::fromLatin1(button.Icon)));
        // The pictures belong to the tool bar; the menu keeps its check marks.
        action->setIconVisibleInMenu(false);
        ToolBar->addAction(action);
        // The button takes its tool tip from the command's string; a command
        // without one shows none (rather than the menu text).
        if (!action->property(kHasToolTipProperty).toBool())
            ToolBar->widgetForAction(action)->installEventFilter(this);
    }
}

void CMainFrame::CreateStatusBar()
{
    StatusBar = new QStatusBar(this);
    setStatusBar(StatusBar);
    // A long prompt is shortened rather than widening the window.
    Prompt = new CElidedLabel(LoadResString(AFX_IDS_IDLEMESSAGE), Qt::ElideRight, StatusBar);
    Prompt->setObjectName(QStringLiteral("PromptPane"));
    Second = new QLabel(StatusBar);
    Second->setObjectName(QStringLiteral("SecondPane"));
    // An untitled pane is a quarter of the screen wide.
    if (QScreen* screen = this->screen())
        Second->setMinimumWidth(screen->geometry().width() / 4);
    for (QLabel* pane : {Prompt, Second})
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusBar->addWidget(Prompt, 1);
    StatusBar->addPermanentWidget(Second);
}

QAction* CMainFrame::CommandAction(int id) const
{
    return Commands.value(id);
}

void CMainFrame::SetView(QWidget* view)
{
    ActiveView = view;
    setCentralWidget(view);
}

void CMainFrame::OnAlwaysOnTop()
{
    AlwaysOnTop = AlwaysOnTop == 0 ? 1 : 0;
    Commands.value(ID_VIEW_ALWAYSONTOP)->setChecked(AlwaysOnTop == 1);

    // Changing the hint re-creates the native window; keep its place, size
    // and state.
    const bool visible = isVisible();
    const Qt::WindowStates state = windowState();
    const QRect normal = normalGeometry().isValid() ? normalGeometry() : geometry();
    setWindowFlag(Qt::WindowStaysOnTopHint, AlwaysOnTop == 1);
    if (visible) {
        if (state == Qt::WindowNoState)
            setGeometry(normal);
        setWindowState(state);
        show();
    }
}

void CMainFrame::OnDeviceChange(int eventType)
{
    if (IsCameraSearchEvent(eventType))
        PostAppMessage(ActiveView, WM_DEVICE_CHANGED);
}

void CMainFrame::KeepInFullScreen(QDockWidget* dock)
{
    dock->setProperty(kKeptInFullScreenProperty, true);
}

void CMainFrame::AddSideDock(QDockWidget* dock)
{
    SideDocks.removeAll(nullptr);
    if (SideDocks.isEmpty()) {
        addDockWidget(Qt::RightDockWidgetArea, dock);
    } else {
        tabifyDockWidget(SideDocks.first(), dock);
        SideDocks.first()->raise();
    }
    SideDocks << dock;
}

void CMainFrame::SetPicturesFullScreen(bool on)
{
    if (QAction* action = Commands.value(ID_VIEW_FULLSCREEN))
        action->setChecked(on);
    if (on == PicturesFullScreen)
        return;
    PicturesFullScreen = on;
    EscapeShortcut->setEnabled(on);

    if (on) {
        StateBeforeFullScreen = windowState();
        GeometryBeforeFullScreen = normalGeometry().isValid() ? normalGeometry() : geometry();
        LayoutBeforeFullScreen = saveState();
        HiddenForFullScreen.clear();
        QList<QWidget*> bars{menuBar(), StatusBar};
        for (QToolBar* bar : findChildren<QToolBar*>(Qt::FindDirectChildrenOnly))
            bars << bar;
        for (QDockWidget* dock : findChildren<QDockWidget*>(Qt::FindDirectChildrenOnly))
            if (!dock->property(kKeptInFullScreenProperty).toBool())
                bars << dock;
        for (QWidget* bar : bars)
            if (bar && bar->isVisible()) {
                HiddenForFullScreen << bar;
                bar->hide();
            }
        Q_EMIT PicturesFullScreenChanged(true);
        showFullScreen();
        return;
    }

    for (const QPointer<QWidget>& bar : std::as_const(HiddenForFullScreen))
        if (bar)
            bar->show();
    HiddenForFullScreen.clear();
    Q_EMIT PicturesFullScreenChanged(false);
    const Qt::WindowStates state = StateBeforeFullScreen & ~Qt::WindowFullScreen;
    if (state.testFlag(Qt::WindowMaximized)) {
        showMaximized();
    } else {
        setWindowState(state);
        setGeometry(GeometryBeforeFullScreen);
    }
    // The docks and bars take the places and sizes they had.
    restoreState(LayoutBeforeFullScreen);
}

void CMainFrame::OnEscapeInFullScreen()
{
    // A magnified live view first shows its whole frame again.
    for (CImageStatic* liveView : findChildren<CImageStatic*>())
        if (liveView->isVisible() && liveView->LeaveMagnifier())
            return;
    SetPicturesFullScreen(false);
}

void CMainFrame::SetDarkTheme(bool dark)
{
    const bool changed = dark != IsDarkThemeApplied();
    ApplyDarkTheme(dark);
    if (QAction* action = Commands.value(ID_VIEW_DARKTHEME))
        action->setChecked(dark);
    if (changed)
        for (const CToolBarButtonRes& button : ToolBarResource())
            if (QAction* action = Commands.value(button.Id))
                action->setIcon(ThemedIcon(QString::fromLatin1(button.Icon)));
    CAppSettings& settings = App().Settings;
    if (settings.DarkTheme != (dark ? 1 : 0)) {
        settings.DarkTheme = dark ? 1 : 0;
        settings.Save();
    }
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // The placement is stored as the window is outside full screen.
    SetPicturesFullScreen(false);
    CPersistentFrame::closeEvent(event);
}

bool CMainFrame::event(QEvent* event)
{
    // The prompt pane shows the highlighted command's prompt, otherwise the
    // idle text; the second pane is never covered.
    if (event->type() == QEvent::StatusTip) {
        const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
        Prompt->setText(tip.isEmpty() ? LoadResString(AFX_IDS_IDLEMESSAGE) : tip);
        return true;
    }
    return CPersistentFrame::event(event);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ToolTip)
        return true; // installed only on buttons whose command has no tool tip
    return CPersistentFrame::eventFilter(watched, event);
}
