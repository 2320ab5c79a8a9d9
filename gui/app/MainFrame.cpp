#include "app/MainFrame.h"

#include "base/DeviceMonitor.h"
#include "base/Messages.h"
#include "app/Resources.h"

#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>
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
    return id == ID_VIEW_ALWAYSONTOP || id == ID_HELP_CHECKFORUPDATES || id == ID_APP_ABOUT || id == ID_APP_EXIT;
}

const char* const kHasToolTipProperty = "shutterlaneHasToolTip";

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

    // Without a stored rectangle the window opens where the system puts it,
    // at the size a new window usually gets: three quarters of the screen.
    if (QScreen* screen = this->screen())
        resize(screen->availableGeometry().size() * 3 / 4);

    DeviceMonitor = new CDeviceMonitor(this);
    connect(DeviceMonitor, &CDeviceMonitor::DeviceChanged, this, &CMainFrame::OnDeviceChange);
}

CMainFrame::~CMainFrame() = default;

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
        action->setIcon(QIcon(QString::fromLatin1(button.Icon)));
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
    Prompt = new QLabel(LoadResString(AFX_IDS_IDLEMESSAGE), StatusBar);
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
