// The main window against the program's resource tables: menu 128, the four
// accelerators, tool bar 128, prompts and tool tips, "Always on top" and the
// device change message.
#include "TestSupport.h"
#include "base/AppContext.h"
#include "base/DeviceMonitor.h"
#include "app/MainFrame.h"
#include "base/Messages.h"
#include "base/Profile.h"

#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QStatusTipEvent>
#include <QToolBar>
#include <QToolTip>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// One menu entry reduced to what the tests compare. The defaulted comparison lets whole vectors of
// menus be checked with a single EXPECT_EQ.
struct Item
{
    int Id; // 0: separator
    QString Text;
    bool operator==(const Item&) const = default;
};
struct Popup
{
    QString Text;
    std::vector<Item> Items;
    bool operator==(const Popup&) const = default;
};

// GoogleTest finds these printers by argument lookup, so they must stay in the namespace of the
// two types. Without them a mismatch would be shown as raw bytes.
void PrintTo(const Item& i, std::ostream* os) { *os << i.Id << " \"" << i.Text.toStdString() << '"'; }
void PrintTo(const Popup& p, std::ostream* os)
{
    *os << '"' << p.Text.toStdString() << "\":";
    for (const Item& i : p.Items) {
        *os << ' ';
        // Calls the printer for a single item, so a failing menu reads as one line of numbers and
        // texts.
        PrintTo(i, os);
    }
}

// Every test gets its own frame, without a view and with its window not yet shown. Tests that need
// it on screen call ActivateFrame() themselves.
class MainFrameTest : public ::testing::Test
{
protected:
    void SetUp() override { ClearProfile(); }
    void TearDown() override { ClearProfile(); }
    static void ClearProfile()
    {
        // The emptied profile is written out at once by sync(), so settings loaded afterwards
        // through another object find nothing left over.
        auto p = OpenProfile();
        p->clear();
        p->sync();
    }
    // A member is built before SetUp() runs, so this frame already exists when the profile is
    // cleared there. The clearing in TearDown() is what the next test's frame starts from.
    CMainFrame Frame;
};

// The part of a text after the tab is only what the menu shows as the key. It does not prove that
// a shortcut exists: Edit IPTC and AF show one here but have none in the accelerator test.
TEST_F(MainFrameTest, MenuHasTheFourPopupsWithTheirItemsInOrder)
{
    const std::vector<Popup> expected = {
        {"&File",
         {{32796, "Record LiveView"}, {32797, "Stop Record LiveView"}, {0, ""}, {32806, "Edit IPTC...\tCtrl + I"},
          {0, ""}, {32808, "Config..."}, {0, ""}, {57665, "&Exit"}}},
        {"&Camera",
         {{32772, "&Connect"}, {32777, "&Disconnect"}, {0, ""}, {32791, "&Live View\tCtrl + L"}, {0, ""},
          {32773, "C&apture\tCtrl + C"}, {32857, "&Release All\tCtrl + Shift + C"}, {32809, "&AF\tCtrl + A"}, {0, ""},
          {32779, "&Timer\tCtrl + T"}}},
        {"&View",
         {{32785, "&Always on top\tCtrl + M"}, {0, ""}, {32850, "&Grid"}, {32851, "&Histogram"},
          {32852, "Focus &Peaking"}, {32853, "&Magnifier"}, {0, ""}, {32854, "&Full Screen\tF11"},
          {32855, "&Review"}, {32856, "&Dark Theme"}}},
        {"&Help", {{32807, "Check for updates..."}, {0, ""}, {57664, "&About Shutterlane..."}}},
    };
    std::vector<Popup> actual;
    // Turns the real menu bar into the same plain structure as the expected one. The number comes
    // from the action's data, and a separator becomes number 0 with an empty text.
    for (QAction* popupAction : Frame.menuBar()->actions()) {
        Popup popup{popupAction->text(), {}};
        for (QAction* a : popupAction->menu()->actions())
            popup.Items.push_back(a->isSeparator() ? Item{0, ""} : Item{a->data().toInt(), a->text()});
        actual.push_back(popup);
    }
    EXPECT_EQ(actual, expected);

    // Each command is one action, reachable by its number and its object name.
    for (int id : {32796, 32797, 32806, 32808, 57665, 32772, 32777, 32791, 32773, 32809, 32779, 32785, 32807, 57664,
                   32850, 32851, 32852, 32853, 32854, 32855, 32856, 32857}) {
        QAction* a = Frame.CommandAction(id);
        ASSERT_NE(a, nullptr) << id;
        EXPECT_EQ(a->objectName(), QStringLiteral("command%1").arg(id));
        // Compares pointers: looking a command up by name must give the very same action, so that
        // enabling or ticking it shows everywhere it is used.
        EXPECT_EQ(Frame.findChild<QAction*>(QStringLiteral("command%1").arg(id)), a);
    }
}

// Collects the shortcuts of all actions under the frame, so an unexpected one fails as surely as a
// missing one. The keys of one command are appended to each other, so a second key for it would
// show up as a longer string.
TEST_F(MainFrameTest, TheFourAcceleratorsAndF11)
{
    std::map<int, QString> shortcuts;
    for (QAction* a : Frame.findChildren<QAction*>())
        for (const QKeySequence& key : a->shortcuts())
            shortcuts[a->data().toInt()] += key.toString(QKeySequence::PortableText);
    // Full screen's F11 and release all's Ctrl+Shift+C are the keys beyond
    // the table's four.
    const std::map<int, QString> expected = {{32773, "Ctrl+C"}, {32857, "Ctrl+Shift+C"}, {32791, "Ctrl+L"},
                                             {32779, "Ctrl+T"}, {32785, "Ctrl+M"},       {32854, "F11"}};
    EXPECT_EQ(shortcuts, expected);
}

TEST_F(MainFrameTest, KeysReachOnlyTheirCommands)
{
    int af = 0, editIptc = 0, capture = 0;
    // These three commands are disabled in a frame without a view, and a disabled action ignores
    // its shortcut. Without this the zero counts would prove nothing.
    Frame.CommandAction(32809)->setEnabled(true);
    Frame.CommandAction(32806)->setEnabled(true);
    Frame.CommandAction(32773)->setEnabled(true);
    QObject::connect(Frame.CommandAction(32809), &QAction::triggered, [&] { ++af; });
    QObject::connect(Frame.CommandAction(32806), &QAction::triggered, [&] { ++editIptc; });
    QObject::connect(Frame.CommandAction(32773), &QAction::triggered, [&] { ++capture; });
    Frame.ActivateFrame();
    Frame.activateWindow();
    // Qt delivers shortcuts in the active window only, so the test stops here if the window does
    // not become active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Frame));

    QTest::keyClick(&Frame, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&Frame, Qt::Key_I, Qt::ControlModifier);
    QTest::keyClick(&Frame, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(&Frame, Qt::Key_M, Qt::ControlModifier);
    EXPECT_EQ(af, 0);
    EXPECT_EQ(editIptc, 0);
    EXPECT_EQ(capture, 1);
    // Ctrl+M has no counter because its effect can be read from the frame.
    EXPECT_EQ(Frame.AlwaysOnTop, 1);
}

// Zeros stand for separators, so the grouping of the buttons is checked along with their order.
TEST_F(MainFrameTest, ToolBarButtonsInOrderWithTheirPictures)
{
    const std::vector<int> expected = {32772, 32777, 0,     32773, 32857, 32809, 32779, 0,     32791, 32796, 32797,
                                       0,     32850, 32851, 32852, 32853, 32854, 0,     32806, 32785, 0,     57664};
    std::vector<int> actual;
    for (QAction* a : Frame.MainToolBar()->actions()) {
        actual.push_back(a->isSeparator() ? 0 : a->data().toInt());
        if (a->isSeparator())
            continue;
        // The picture is drawn: not null and not fully transparent.
        const QImage picture = a->icon().pixmap(QSize(16, 15)).toImage();
        ASSERT_FALSE(picture.isNull()) << a->data().toInt();
        // Looks for the first pixel that is not fully transparent and leaves both loops there. An
        // icon can give a valid picture with nothing drawn in it, which the null check alone would
        // let through.
        bool drawn = false;
        for (int y = 0; y < picture.height() && !drawn; ++y)
            for (int x = 0; x < picture.width() && !drawn; ++x)
                drawn = qAlpha(picture.pixel(x, y)) > 0;
        EXPECT_TRUE(drawn) << a->data().toInt();
    }
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(Frame.MainToolBar()->iconSize(), QSize(16, 15));
}

// Each row holds the status bar prompt first and the tool tip second. Commands with two empty
// texts must have no prompt.
TEST_F(MainFrameTest, PromptsAndToolTipsAreTheTwoHalvesOfEachString)
{
    const std::map<int, std::pair<QString, QString>> expected = {
        {32772, {"Try to connect a camera device.", "Connect"}},
        {32773, {"Start image capture.", "Capture"}},
        {32857, {"Release every connected camera at the same moment.", "Release all"}},
        {32777, {"Disconnect and release a camera device.", "Disconnect"}},
        {32779, {"Start capture timer", "Timer"}},
        {32785, {"Set the application windows always on to.", "Always on top"}},
        {32791, {"Set the camera into the live view mode.", "LiveView"}},
        {32796, {"Start live view image recording", "Record"}},
        {32797, {"Stop live view recording.", "Stop Record"}},
        {32806, {"Open the IPTC editing dialog", "Edit IPTC"}},
        {32807, {"", ""}},
        {32808, {"", ""}},
        {32809, {"", ""}},
    };
    for (const auto& [id, texts] : expected) {
        QAction* a = Frame.CommandAction(id);
        EXPECT_EQ(a->statusTip(), texts.first) << id;
        // With no tool tip set, QAction::toolTip() answers with a text made from the action's own,
        // so it would not be empty here and cannot be compared.
        if (!texts.second.isEmpty()) {
            EXPECT_EQ(a->toolTip(), texts.second) << id;
        }
    }

    // The prompt pane: idle "-", the highlighted command's prompt, then idle again.
    Frame.ActivateFrame();
    EXPECT_EQ(Frame.PromptPane()->text(), "-");
    // Sends the same status tip event that highlighting the command would, so the pane is tested
    // without moving a pointer.
    Frame.CommandAction(32773)->showStatusText(Frame.menuBar());
    EXPECT_EQ(Frame.PromptPane()->text(), "Start image capture.");
    EXPECT_TRUE(Frame.PromptPane()->isVisible());
    EXPECT_TRUE(Frame.SecondPane()->isVisible());
    Frame.CommandAction(32808)->showStatusText(Frame.menuBar()); // no prompt of its own
    EXPECT_EQ(Frame.PromptPane()->text(), "-");
    Frame.CommandAction(32791)->showStatusText(Frame.menuBar());
    // An empty status tip is what Qt sends when the pointer leaves. It goes to the tool bar here,
    // not to the menu bar, and the pane must return to idle all the same.
    QStatusTipEvent leave{QString()};
    QApplication::sendEvent(Frame.MainToolBar(), &leave);
    EXPECT_EQ(Frame.PromptPane()->text(), "-");
    EXPECT_TRUE(Frame.SecondPane()->text().isEmpty());

    // Highlighting a menu item shows its prompt, also while the command is disabled.
    QMenu* camera = Frame.menuBar()->actions().at(1)->menu();
    camera->popup(QPoint(0, 0));
    // Guards the meaning of the next check: the prompt has to appear although the command cannot
    // be chosen.
    ASSERT_FALSE(Frame.CommandAction(32773)->isEnabled());
    camera->setActiveAction(Frame.CommandAction(32773));
    EXPECT_EQ(Frame.PromptPane()->text(), "Start image capture.");
    // Moving on to a command without a prompt must clear the previous text, or the pane would
    // describe the wrong command.
    camera->setActiveAction(Frame.CommandAction(32809));
    EXPECT_EQ(Frame.PromptPane()->text(), "-");
    camera->close();
    EXPECT_EQ(Frame.PromptPane()->text(), "-");
}

// The capture button shows the tip from its string. AF has none, and its button must not fall back
// on the command's menu text.
TEST_F(MainFrameTest, ToolButtonShowsItsToolTipAndTheAfButtonNone)
{
    Frame.ActivateFrame();
    QWidget* capture = Frame.MainToolBar()->widgetForAction(Frame.CommandAction(32773));
    QWidget* af = Frame.MainToolBar()->widgetForAction(Frame.CommandAction(32809));
    // Both are dereferenced below, so the test ends here if either command has no button on the
    // tool bar.
    ASSERT_TRUE(capture && af);

    // The AF button first: a hidden tip keeps its text for a moment.
    QHelpEvent afHelp(QEvent::ToolTip, QPoint(2, 2), af->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(af, &afHelp);
    EXPECT_FALSE(QToolTip::isVisible());
    EXPECT_TRUE(QToolTip::text().isEmpty()) << qPrintable(QToolTip::text());

    QHelpEvent captureHelp(QEvent::ToolTip, QPoint(2, 2), capture->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(capture, &captureHelp);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), "Capture");
    // The tip belongs to the whole application and not to this frame, so it is taken down before
    // the next test.
    QToolTip::hideText();
}

// The fixture's frame has no view, so this is the state right after construction. Commands that
// the frame carries out alone, such as Always on top, full screen and the dark theme, are
// available from the start.
TEST_F(MainFrameTest, ViewCommandsWaitForTheView)
{
    // The review's command waits for the review dock.
    for (int id : {32796, 32797, 32806, 32808, 32772, 32777, 32791, 32773, 32857, 32809, 32779, 32855})
        EXPECT_FALSE(Frame.CommandAction(id)->isEnabled()) << id;
    for (int id : {32785, 32807, 57664, 57665, 32854, 32856})
        EXPECT_TRUE(Frame.CommandAction(id)->isEnabled()) << id;
}

// Qt hides a window when its flags change, so the frame has to show itself again and keep its
// place. Both directions are checked, since each of them changes the flags.
TEST_F(MainFrameTest, AlwaysOnTopTogglesWithCheckMarkAndKeepsThePlace)
{
    Frame.ActivateFrame();
    // Set after the frame is shown, so the rectangle is that of a live window and not one that
    // showing could still alter.
    Frame.setGeometry(100, 120, 500, 400);
    QAction* onTop = Frame.CommandAction(32785);
    ASSERT_TRUE(onTop->isCheckable());

    // trigger() also flips the check mark of a checkable action, so mark, member and window flag
    // have to agree after each call.
    onTop->trigger();
    EXPECT_EQ(Frame.AlwaysOnTop, 1);
    EXPECT_TRUE(onTop->isChecked());
    EXPECT_TRUE(Frame.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(Frame.isVisible());
    EXPECT_EQ(Frame.geometry(), QRect(100, 120, 500, 400));

    onTop->trigger();
    EXPECT_EQ(Frame.AlwaysOnTop, 0);
    EXPECT_FALSE(onTop->isChecked());
    EXPECT_FALSE(Frame.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(Frame.isVisible());
    EXPECT_EQ(Frame.geometry(), QRect(100, 120, 500, 400));
}

// The palette belongs to the application, so the theme reaches beyond this frame. The desktop's
// colours are noted before the first switch and must be back at the end, for later tests as well.
TEST_F(MainFrameTest, DarkThemeIsRememberedAndUndone)
{
    const QPalette desktop = QApplication::palette();
    QAction* dark = Frame.CommandAction(32856);
    ASSERT_TRUE(dark->isCheckable());
    EXPECT_FALSE(dark->isChecked());

    dark->trigger();
    EXPECT_TRUE(dark->isChecked());
    // Lightness runs from 0 to 255. The limits ask for a dark background under light text without
    // fixing the exact colours.
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 80);
    EXPECT_GT(QApplication::palette().color(QPalette::WindowText).lightness(), 180);
    // A separate settings object reads the profile while the frame is still open, so the choice
    // must have been stored at the switch and not on closing.
    CAppSettings stored;
    stored.Load();
    EXPECT_EQ(stored.DarkTheme, 1);

    // The next start reads it and comes up dark; switching it off brings the
    // desktop's colours back and is stored too.
    App().Settings.DarkTheme = 0;
    App().Settings.Load();
    CMainFrame next;
    EXPECT_TRUE(next.CommandAction(32856)->isChecked());
    // This frame was built while the application was already dark. The desktop's colours it brings
    // back therefore cannot simply be the palette it found at its start.
    next.CommandAction(32856)->trigger();
    EXPECT_FALSE(next.CommandAction(32856)->isChecked());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), desktop.color(QPalette::Window));
    EXPECT_EQ(QApplication::palette().color(QPalette::WindowText), desktop.color(QPalette::WindowText));
    stored.Load();
    EXPECT_EQ(stored.DarkTheme, 0);
}

// Stands in for the view and notes the numbers of the custom events it receives, in order of
// arrival.
class EventProbe : public QWidget
{
public:
    std::vector<int> Types;

protected:
    bool event(QEvent* e) override
    {
        // Custom events start at QEvent::User, which is 1000, so Qt's own events such as showing
        // and resizing stay out of the list. WM_DEVICE_CHANGED is 0x0BD3, that is 3027, and is
        // noted.
        if (e->type() >= QEvent::User)
            Types.push_back(e->type());
        return QWidget::event(e);
    }
};

TEST_F(MainFrameTest, DeviceArrivalRemovalAndChangePostDeviceChangedToTheView)
{
    // Created with new because it becomes the central widget, which the main window owns and
    // deletes.
    auto* view = new EventProbe;
    Frame.SetView(view);
    EXPECT_EQ(Frame.centralWidget(), view);

    Frame.OnDeviceChange(DBT_DEVICEARRIVAL);
    EXPECT_TRUE(view->Types.empty()); // posted, not delivered by a direct call
    Frame.OnDeviceChange(DBT_DEVICEREMOVECOMPLETE);
    Frame.OnDeviceChange(DBT_DEVNODES_CHANGED);
    Frame.OnDeviceChange(0x0018); // another kind of broadcast
    Frame.OnDeviceChange(0);
    // Delivers what is queued for the view without running an event loop. Five calls were made,
    // but only the three known kinds post an event, each with the same number.
    QCoreApplication::sendPostedEvents(view);
    EXPECT_EQ(view->Types, (std::vector<int>{0x0BD3, 0x0BD3, 0x0BD3}));

    // Without a view the broadcast goes nowhere.
    CMainFrame lonely;
    lonely.OnDeviceChange(DBT_DEVICEARRIVAL);
    // Nothing is compared here: the call without a view and the delivery of any queued events just
    // have to come through without a crash.
    QCoreApplication::sendPostedEvents();
}

// An unknown action, the empty one included, maps to 0, and 0 does not count as a reason to search
// for cameras. The two functions are checked together so that they keep agreeing.
TEST(DeviceMonitor, UdevActionsMapToTheThreeBroadcasts)
{
    EXPECT_EQ(DeviceEventFromUdevAction("add"), DBT_DEVICEARRIVAL);
    EXPECT_EQ(DeviceEventFromUdevAction("remove"), DBT_DEVICEREMOVECOMPLETE);
    EXPECT_EQ(DeviceEventFromUdevAction("change"), DBT_DEVNODES_CHANGED);
    for (const char* other : {"bind", "unbind", "move", "online", "offline", ""}) {
        EXPECT_EQ(DeviceEventFromUdevAction(other), 0) << other;
        EXPECT_FALSE(IsCameraSearchEvent(DeviceEventFromUdevAction(other))) << other;
    }
    for (int type : {DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE, DBT_DEVNODES_CHANGED})
        EXPECT_TRUE(IsCameraSearchEvent(type));
    // Both numbers are used as Qt event types, so they must stay distinct and within the range for
    // custom events. In decimal they are 3026 and 3027.
    EXPECT_EQ(WM_LIVEVIEW_UPDATE, 0x0BD2);
    EXPECT_EQ(WM_DEVICE_CHANGED, 0x0BD3);
}

} // namespace
