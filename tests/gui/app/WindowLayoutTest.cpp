// The window a newcomer meets, on the screen of a field laptop (1366 x 768,
// 1280 x 800) and of a desktop (1920 x 1080): the offscreen platform's screen
// is set by a configuration file for each run of this program
// (tests/gui/app/CMakeLists.txt). Started as the program starts, with the
// simulated camera, live view on and one picture reviewed, at the first
// start's size and maximised: no control is squeezed below its minimum size,
// every combo box shows its whole text, and the live view takes at least half
// of the window. Full screen and back leave every part where it was.
// With SHUTTERLANE_LAYOUT_SHOTS set to a folder, the window is saved there as
// a picture at each stage, to look at.
#include "HeldSimCamera.h"
#include "TestSupport.h"
#include "app/MainFrame.h"
#include "app/Resources.h"
#include "app/ShutterlaneApp.h"
#include "base/AppContext.h"
#include "base/Profile.h"
#include "display/ImageStatic.h"
#include "view/CaptureForm.h"
#include "view/FormIds.h"
#include "view/ReviewPane.h"
#include "view/ShutterlaneView.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <gtest/gtest.h>

#include <map>

namespace {

// The screen size the platform's configuration file names.
QSize ScreenUnderTest()
{
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    const QString key = QStringLiteral("configfile=");
    const qsizetype at = platform.indexOf(key);
    if (at < 0)
        return {};
    QFile file(platform.mid(at + key.size()));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject screen = QJsonDocument::fromJson(file.readAll())["screens"][0].toObject();
    return QSize(screen["width"].toInt(), screen["height"].toInt());
}

QString Describe(const QWidget* w)
{
    QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    if (const auto* label = qobject_cast<const QLabel*>(w))
        name += " \"" + label->text().left(40) + '"';
    return name;
}

// Visible controls smaller than they need to be, in either direction: below
// the minimum size they were given, or else their minimum size hint. The
// parts Qt's own widgets place inside themselves (a spin box's line edit, a
// dock's title buttons: "qt_" names; a tree's header) are their owners'
// business.
QStringList Squeezed(QWidget& window)
{
    QStringList squeezed;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&window) || w->isWindow() || w->objectName().startsWith("qt_") ||
            (qobject_cast<QHeaderView*>(w) && qobject_cast<QAbstractItemView*>(w->parentWidget())))
            continue;
        const QSize hint = w->minimumSizeHint();
        const QSize minimum(w->minimumWidth() > 0 ? w->minimumWidth() : hint.width(),
                            w->minimumHeight() > 0 ? w->minimumHeight() : hint.height());
        const QSizePolicy policy = w->sizePolicy();
        const bool narrow = minimum.width() > 0 && w->width() < minimum.width() &&
                            policy.horizontalPolicy() != QSizePolicy::Ignored;
        const bool low = minimum.height() > 0 && w->height() < minimum.height() &&
                         policy.verticalPolicy() != QSizePolicy::Ignored;
        if (narrow || low)
            squeezed << QString("%1 %2x%3 < %4x%5")
                            .arg(Describe(w))
                            .arg(w->width())
                            .arg(w->height())
                            .arg(minimum.width())
                            .arg(minimum.height());
    }
    return squeezed;
}

// Combo boxes whose current text is cut.
QStringList CutCombos(QWidget& window)
{
    QStringList cut;
    for (QComboBox* combo : window.findChildren<QComboBox*>()) {
        if (!combo->isVisibleTo(&window))
            continue;
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.frame = combo->hasFrame();
        option.currentText = combo->currentText();
        const QRect field =
            combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        if (combo->fontMetrics().horizontalAdvance(combo->currentText()) > field.width())
            cut << QString("%1 \"%2\" in %3 px").arg(Describe(combo), combo->currentText()).arg(field.width());
    }
    return cut;
}

void SaveShot(QWidget& window, const char* stage)
{
    const QString folder = qEnvironmentVariable("SHUTTERLANE_LAYOUT_SHOTS");
    if (folder.isEmpty())
        return;
    const QSize screen = window.screen()->geometry().size();
    window.grab().save(QString("%1/%2x%3-%4.png").arg(folder).arg(screen.width()).arg(screen.height()).arg(stage));
}

double LiveViewShare(const QWidget& window, const QWidget& liveView)
{
    return double(liveView.width()) * liveView.height() / (double(window.width()) * window.height());
}

// Where every visible part of the window is. The tab bar of tabbed docks is
// named by its tabs: the window makes it anew when the docks come back.
std::map<QString, QRect> Places(QWidget& window)
{
    std::map<QString, QRect> places;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&window) || w->isWindow())
            continue;
        const QString kind =
            w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
        QString name = kind + QStringLiteral(" @") + QString::number(quintptr(w), 16);
        if (auto* tabs = qobject_cast<QTabBar*>(w); tabs && w->parentWidget() == &window) {
            name = QStringLiteral("dock tabs:");
            for (int i = 0; i < tabs->count(); ++i)
                name += QLatin1Char(' ') + tabs->tabText(i);
        }
        places[name] = QRect(w->mapTo(&window, QPoint(0, 0)), w->size());
    }
    return places;
}

// The parts that moved, came or went between two looks.
QStringList Moved(const std::map<QString, QRect>& before, const std::map<QString, QRect>& after)
{
    QStringList moved;
    auto text = [](const QRect& r) {
        return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    for (const auto& [name, place] : before) {
        const auto now = after.find(name);
        if (now == after.end())
            moved << name + ": gone from " + text(place);
        else if (now->second != place)
            moved << name + ": " + text(place) + " -> " + text(now->second);
    }
    for (const auto& [name, place] : after)
        if (!before.count(name))
            moved << name + ": new at " + text(place);
    return moved;
}

class WindowLayoutTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto profile = OpenProfile();
        profile->clear();
        profile->sync();
        // A first start, apart from a capture folder that exists.
        CAppSettings settings;
        settings.Load();
        settings.SetImageFolder(Dir.path());
        settings.Save();
        ASSERT_TRUE(Sim.Load()) << Sim.Error;
        // A steady live view, as a camera gives it, leaves the machine to
        // the window.
        Sim("LiveViewFps", "10");
        Sim("CaptureDelayMs", "5");
        Sim("BatteryDrainSeconds", "0");
    }
    void TearDown() override { Sim.Release(); }

    void ExpectFits(QWidget& window, QWidget& liveView, const char* stage)
    {
        SaveShot(window, stage);
        EXPECT_EQ(Squeezed(window), QStringList()) << stage;
        EXPECT_EQ(CutCombos(window), QStringList()) << stage;
        EXPECT_GE(LiveViewShare(window, liveView), 0.5)
            << stage << ": live view " << liveView.width() << "x" << liveView.height() << " in " << window.width()
            << "x" << window.height();
    }

    QTemporaryDir Dir;
    CRecordingPrompt Prompts;
    CHeldSimCamera Sim;
};

TEST_F(WindowLayoutTest, FirstStartMaximisedAndFullScreenFitTheScreen)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(ScreenUnderTest().isValid()) << "QT_QPA_PLATFORM names no screen configuration";
    ASSERT_EQ(screen->geometry().size(), ScreenUnderTest()) << "the offscreen screen was not configured";

    CShutterlaneApp app(App(), &Prompts);
    ASSERT_TRUE(app.InitInstance());
    CMainFrame& frame = *app.MainFrame();
    auto* form = qobject_cast<CCaptureForm*>(frame.View());
    ASSERT_NE(form, nullptr);
    auto* liveView = qobject_cast<CImageStatic*>(form->Control(IDC_LIVEVIEW));
    auto* review = frame.findChild<CReviewPane*>();
    ASSERT_TRUE(liveView && review);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    EXPECT_EQ(form->GetText(IDC_DEVICE), "Device: Simulated D800");

    // The first start's window lies within the screen's free area.
    EXPECT_TRUE(screen->availableGeometry().contains(frame.frameGeometry()))
        << frame.frameGeometry().width() << "x" << frame.frameGeometry().height();

    // Live view on, and one picture taken and reviewed (live view comes back
    // after the transfer).
    frame.CommandAction(ID_CAMERA_LIVEVIEW)->trigger();
    ASSERT_TRUE(RunEventsUntil([&] { return !liveView->Shown().Target.isEmpty(); }, 10000));
    frame.CommandAction(ID_CAMERA_CAPTURE)->trigger();
    ASSERT_TRUE(RunEventsUntil([&] { return review->HasPreview(); }, 20000));
    // The status bar's shot counter follows the journal.
    const auto* counter = frame.findChild<QLabel*>(QStringLiteral("ShotCounter"));
    ASSERT_NE(counter, nullptr);
    ASSERT_TRUE(RunEventsUntil([&] { return counter->text() == "1 shot, 1 stored"; }, 10000))
        << qPrintable(counter->text());
    ASSERT_TRUE(RunEventsUntil([&] { return form->View().Session.IsLiveViewOn() && !liveView->Shown().Target.isEmpty(); },
                               10000));
    ExpectFits(frame, *liveView, "first-start");
    const QRect firstStart = frame.geometry();
    // The Shots list is a tab beside the review, not a dock of its own.
    const auto* reviewDock = qobject_cast<QDockWidget*>(review->parentWidget());
    auto* shots = frame.findChild<QDockWidget*>(QStringLiteral("ShotsDock"));
    ASSERT_TRUE(reviewDock && shots);
    EXPECT_TRUE(frame.tabifiedDockWidgets(shots).contains(reviewDock));

    frame.showMaximized();
    ASSERT_TRUE(RunEventsUntil([&] { return frame.isMaximized(); }, 5000));
    QApplication::processEvents();
    ExpectFits(frame, *liveView, "maximised");

    // Full screen: the pictures alone, the live view beside the review.
    const std::map<QString, QRect> before = Places(frame);
    frame.CommandAction(ID_VIEW_FULLSCREEN)->trigger();
    ASSERT_TRUE(RunEventsUntil([&] { return frame.isFullScreen(); }, 5000));
    QApplication::processEvents();
    EXPECT_EQ(frame.geometry(), screen->geometry());
    EXPECT_FALSE(frame.menuBar()->isVisible());
    EXPECT_FALSE(frame.MainToolBar()->isVisible());
    EXPECT_FALSE(frame.statusBar()->isVisible());
    EXPECT_FALSE(form->Control(IDC_CAPTURE_FOLDER)->isVisible());
    EXPECT_TRUE(review->isVisible());
    EXPECT_FALSE(shots->isVisible());
    // The live view fills the form's whole area; beside it only the review
    // and the dock's separator.
    EXPECT_EQ(liveView->geometry(), form->rect());
    EXPECT_GE(liveView->width() + reviewDock->width(), screen->geometry().width() - 12)
        << liveView->width() << " + " << reviewDock->width();
    EXPECT_EQ(Squeezed(frame), QStringList());
    SaveShot(frame, "full-screen");

    // F11 returns, with every part where it was.
    QTest::keyClick(liveView, Qt::Key_F11);
    ASSERT_TRUE(RunEventsUntil([&] { return frame.isMaximized() && !frame.isFullScreen(); }, 5000));
    QApplication::processEvents();
    EXPECT_EQ(Moved(before, Places(frame)), QStringList()) << "the layout changed after full screen";

    // From the normal window too: its place and size come back.
    frame.showNormal();
    ASSERT_TRUE(RunEventsUntil([&] { return !frame.isMaximized(); }, 5000));
    QApplication::processEvents();
    EXPECT_EQ(frame.geometry(), firstStart);
    const std::map<QString, QRect> normal = Places(frame);
    frame.CommandAction(ID_VIEW_FULLSCREEN)->trigger();
    ASSERT_TRUE(RunEventsUntil([&] { return frame.isFullScreen(); }, 5000));
    frame.CommandAction(ID_VIEW_FULLSCREEN)->trigger();
    ASSERT_TRUE(RunEventsUntil([&] { return !frame.isFullScreen(); }, 5000));
    QApplication::processEvents();
    EXPECT_EQ(frame.geometry(), firstStart);
    EXPECT_EQ(Moved(normal, Places(frame)), QStringList()) << "the layout changed after full screen";
    EXPECT_TRUE(Prompts.Taken().empty()) << qPrintable(Prompts.Texts().join('\n'));
    app.ExitInstance();
}

} // namespace
