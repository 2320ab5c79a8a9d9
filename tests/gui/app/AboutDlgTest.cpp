// The About box, its links, and the two Help commands of the application
// object.
#include "TestSupport.h"
#include "VersionServer.h"
#include "app/AboutDlg.h"
#include "base/AppContext.h"
#include "app/HyperLink.h"
#include "app/ShutterlaneApp.h"
#include "UpdateCheck.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Records the addresses the links hand to the desktop instead of opening them.
class CRecordingOpener
{
public:
    // The opener is static state of CHyperLink, so while a recorder lives it serves links in
    // whatever window they sit. The lambda holds this, so the recorder must stay where it was
    // built.
    CRecordingOpener()
    {
        // The recorder reports success by returning true, so a false from CHyperLink::OpenUrl
        // comes from the link code's own check and not from here.
        CHyperLink::SetUrlOpener([this](const QUrl& url) {
            Opened.push_back(url);
            return true;
        });
    }
    // Puts an empty function in place of the lambda, which would otherwise keep a pointer to a
    // destroyed recorder.
    ~CRecordingOpener() { CHyperLink::SetUrlOpener({}); }
    std::vector<QUrl> Opened;
};

// Sends the event straight to the widget and returns once it is handled, so the tests need no real
// pointer and no waiting.
void Enter(QWidget* w)
{
    QEnterEvent event(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(w, &event);
}

void Leave(QWidget* w)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(w, &event);
}

// Reads the colour from the palette and not from pixels, so the link has to express its state
// through the WindowText role.
QColor PaintedColour(const QWidget* w)
{
    return w->palette().color(QPalette::WindowText);
}

// Closes the next modal dialog once the command's loop has shown it and
// tells what it was.
class CModalCloser
{
public:
    // Must be built before the command is run: the command blocks in the dialog's own event loop,
    // and only a timer already running can act inside it. It looks every 20 ms until a modal
    // widget is there, then stops.
    CModalCloser()
    {
        Timer.setInterval(20);
        QObject::connect(&Timer, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                // Title and version are copied now because the dialog may be gone when the command
                // returns. After that Seen is only good for a comparison with null.
                Seen = modal;
                Title = modal->windowTitle();
                if (auto* version = modal->findChild<QLabel*>(CAboutDlg::ControlName(CAboutDlg::IDC_VERSION)))
                    VersionText = version->text();
                // The click ends the modal loop and lets the blocked command return to the test.
                if (auto* ok = modal->findChild<QPushButton*>(CAboutDlg::ControlName(CAboutDlg::IDC_OK)))
                    ok->click();
                Timer.stop();
            }
        });
        Timer.start();
    }
    QWidget* Seen = nullptr;
    QString Title;
    QString VersionText;

private:
    QTimer Timer;
};

// Gives each test one shown link in a small window. Opener is declared first and so destroyed
// last, after the window and its link.
class HyperLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The window is the link's Qt parent and deletes it, so the fixture has no delete of its
        // own.
        Link = new CHyperLink(&Window);
        Link->SetLinkText("www.kestrova.example");
        Link->SetURL("https://www.kestrova.example/shutterlane/");
        Link->setGeometry(10, 10, 150, 20);
        Window.resize(200, 60);
        Window.show();
    }

    CRecordingOpener Opener;
    QWidget Window;
    CHyperLink* Link = nullptr;
};

// The text shown and the address opened are separate values. The colour is checked twice: as the
// link reports it and as the palette holds it.
TEST_F(HyperLinkTest, LooksLikeALink)
{
    EXPECT_EQ(Link->text(), "www.kestrova.example");
    EXPECT_EQ(Link->GetURL(), "https://www.kestrova.example/shutterlane/");
    EXPECT_TRUE(Link->font().underline());
    EXPECT_EQ(Link->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(Link->TextColour(), QColor(0, 0, 255));
    EXPECT_EQ(PaintedColour(Link), QColor(0, 0, 255));
    EXPECT_FALSE(Link->autoFillBackground());
}

// Hovering alone changes only the colour. The recorder must still be empty at the end, since
// nothing was clicked.
TEST_F(HyperLinkTest, RedWhileThePointerIsOver)
{
    Enter(Link);
    EXPECT_TRUE(Link->IsOver());
    EXPECT_EQ(PaintedColour(Link), QColor(255, 0, 0));
    Leave(Link);
    EXPECT_FALSE(Link->IsOver());
    EXPECT_EQ(PaintedColour(Link), QColor(0, 0, 255));
    EXPECT_TRUE(Opener.Opened.empty());
}

// The visited colour outranks the hover colour. It is read while the pointer is still over the
// link, after it has left and after it has come back, and is 5, 34, 143 each time, never red
// again.
TEST_F(HyperLinkTest, ClickOpensTheUrlAndMarksItVisited)
{
    Enter(Link);
    QTest::mouseClick(Link, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_EQ(Opener.Opened.size(), 1u);
    EXPECT_EQ(Opener.Opened[0], QUrl("https://www.kestrova.example/shutterlane/"));
    EXPECT_TRUE(Link->IsVisited());
    EXPECT_EQ(PaintedColour(Link), QColor(5, 34, 143));
    Leave(Link);
    EXPECT_EQ(PaintedColour(Link), QColor(5, 34, 143));
    Enter(Link);
    EXPECT_EQ(PaintedColour(Link), QColor(5, 34, 143));
}

TEST_F(HyperLinkTest, RightButtonDoesNotOpen)
{
    QTest::mouseClick(Link, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_TRUE(Opener.Opened.empty());
    EXPECT_FALSE(Link->IsVisited());
}

// The scheme decides, and a refused address does not reach the opener: eight addresses go in,
// three are recorded. The path without a scheme and the empty string are refused as well.
TEST_F(HyperLinkTest, OnlyWebAndMailAddressesAreOpened)
{
    for (const char* url : {"http://a.example/", "https://a.example/x", "mailto:support@a.example"})
        EXPECT_TRUE(CHyperLink::OpenUrl(QUrl(url))) << url;
    for (const char* url : {"file:///etc/passwd", "/usr/bin/xterm", "ftp://a.example/", "javascript:alert(1)", ""})
        EXPECT_FALSE(CHyperLink::OpenUrl(QUrl(url))) << url;
    ASSERT_EQ(Opener.Opened.size(), 3u);
    EXPECT_EQ(Opener.Opened[2], QUrl("mailto:support@a.example"));

    // A refused target still counts as visited once clicked.
    Link->SetURL("file:///etc/passwd");
    // The count stays at three because the click goes through the same check. Being visited
    // depends on the click and not on whether anything was opened.
    QTest::mouseClick(Link, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(Opener.Opened.size(), 3u);
    EXPECT_TRUE(Link->IsVisited());
}

// Controls are looked up by the object name that ControlName makes from their number, so a control
// without that name counts as missing here.
TEST(AboutDlg, VersionAndLinks)
{
    CRecordingOpener opener;
    CAboutDlg dlg;
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("Info über Shutterlane"));
    auto* version = dlg.findChild<QLabel*>(CAboutDlg::ControlName(CAboutDlg::IDC_VERSION));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), "Shutterlane Version " + CAppSettings::GetProductVersion());
    // The literal pins the number itself. The line before would still hold if the product version
    // changed, this one has to be changed with it.
    EXPECT_EQ(version->text(), "Shutterlane Version 0.9.7.0");

    auto* home = dlg.findChild<CHyperLink*>(CAboutDlg::ControlName(CAboutDlg::IDC_HOMEPAGELINK));
    auto* support = dlg.findChild<CHyperLink*>(CAboutDlg::ControlName(CAboutDlg::IDC_SUPPORTLINK));
    ASSERT_NE(home, nullptr);
    ASSERT_NE(support, nullptr);
    EXPECT_EQ(home->GetURL(), ProductPageAddress());
    EXPECT_EQ(home->text(), QUrl(ProductWebServer()).host());
    EXPECT_EQ(support->GetURL(), "mailto:" + SupportMailAddress());
    EXPECT_EQ(support->text(), "Support: " + SupportMailAddress());

    // Support is clicked before the home page, which is why the mail address is expected first in
    // the recorder.
    QTest::mouseClick(support, Qt::LeftButton, {}, QPoint(3, 3));
    QTest::mouseClick(home, Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_EQ(opener.Opened.size(), 2u);
    EXPECT_EQ(opener.Opened[0], QUrl("mailto:" + SupportMailAddress()));
    EXPECT_EQ(opener.Opened[1], QUrl(ProductPageAddress()));

    auto* ok = dlg.findChild<QPushButton*>(CAboutDlg::ControlName(CAboutDlg::IDC_OK));
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isDefault());
    ok->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

// OnAppAbout returns only after the closer has clicked OK. The empty prompt list shows that the
// box is a dialog of its own and not a message box sent through the prompt.
TEST(AppCommands, AboutOpensTheAboutBoxModally)
{
    CAppContext context;
    CRecordingPrompt boxes;
    CShutterlaneApp app(context, &boxes);
    CModalCloser closer;
    app.OnAppAbout();
    EXPECT_NE(closer.Seen, nullptr);
    EXPECT_EQ(closer.Title, QString::fromUtf8("Info über Shutterlane"));
    EXPECT_EQ(closer.VersionText, "Shutterlane Version 0.9.7.0");
    EXPECT_TRUE(boxes.Taken().empty());
}

TEST(AppCommands, CheckForUpdatesAsksTheConfiguredServer)
{
    CVersionServer server;
    server.Answer(200, "0.9.12.0\r\nhttps://dl.example/shutterlane-0.9.12.0.tar.gz\r\n");
    qputenv("SHUTTERLANE_UPDATE_URL", server.BaseUrl().toUtf8());
    CAppContext context;
    CRecordingPrompt boxes;
    CRecordingOpener opener;
    CShutterlaneApp app(context, &boxes);
    // The address has been read by now, as the next check shows, so the variable can go before it
    // reaches later tests in the same process.
    qunsetenv("SHUTTERLANE_UPDATE_URL");

    EXPECT_EQ(app.UpdateCheck.GetVersionFileAddress(), server.BaseUrl() + "/shutterlane/curversion.txt");
    app.OnCheckForUpdates();
    ASSERT_EQ(server.Requests.size(), 1);
    const auto taken = boxes.Taken();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].Caption, "New Version");
    EXPECT_TRUE(taken[0].Text.contains("Current Version:\t0.9.7.0\t\nNew Version:\t0.9.12.0\t\n"));
    ASSERT_EQ(opener.Opened.size(), 1u);
    // What is opened is the second line of the server's answer, not an address built from the
    // version number.
    EXPECT_EQ(opener.Opened[0], QUrl("https://dl.example/shutterlane-0.9.12.0.tar.gz"));
    // Qt returns null here only when no override cursor is left on its stack, so each one set
    // during the check must have been restored.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the wait cursor is gone after the check";
}

} // namespace
