// Window placement: the "rect" text, the restore rules, and real round trips
// through the profile with the main window.
#include "TestSupport.h"
#include "app/MainFrame.h"
#include "base/Profile.h"
#include "base/WindowPlacement.h"

#include <QApplication>
#include <QScreen>
#include <QToolBar>
#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// The reader the placement text was designed for: leading decimal integers at
// the character positions 0, 5, 10 and 15 (blanks and a sign accepted,
// reading stops at the first other character; past the end reads 0).
int LeadingInt(const std::string& text, size_t pos)
{
    // Also keeps the pointer below from starting past the end of the string.
    if (pos >= text.size())
        return 0;
    const char* p = text.c_str() + pos;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    // Either sign is consumed, but only '-' sets the flag.
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    // Wider than int because the digits of -2147483648 are gathered before the sign is applied,
    // and 2147483648 does not fit an int.
    long long value = 0;
    while (std::isdigit(static_cast<unsigned char>(*p)))
        value = value * 10 + (*p++ - '0');
    return int(negative ? -value : value);
}

CPlacementRect FixedPositionRead(const QString& text)
{
    // In "0104   87 0904 0687" position 5 is a blank in front of 87, position 10 starts 0904 and
    // position 15 starts 0687, so the result is {104, 87, 904, 687}.
    const std::string s = text.toStdString();
    return {LeadingInt(s, 0), LeadingInt(s, 5), LeadingInt(s, 10), LeadingInt(s, 15)};
}

TEST(PlacementText, WrittenWithZerosAndBlanks)
{
    // The second number is padded with blanks and the other three with zeros, each to four
    // characters.
    EXPECT_EQ(FormatPlacementRect({104, 87, 904, 687}), "0104   87 0904 0687");
    // A window on a monitor left of the primary one.
    const QString left = FormatPlacementRect({-1200, 100, -400, 700});
    // The five characters of -1200 push the rest one place to the right. Positions 5, 10 and 15
    // then fall on blanks, which the fixed reader skips, so it still gets 100, -400 and 700.
    EXPECT_EQ(left, "-1200  100 -400 0700");
    EXPECT_EQ(FixedPositionRead(left), (CPlacementRect{-1200, 100, -400, 700}));
    EXPECT_EQ(ParsePlacementRect(left), (CPlacementRect{-1200, 100, -400, 700}));
}

TEST(PlacementText, ReaderAgreesWithFixedPositionsWhereTheyReadRightAndReadsTheRestToo)
{
    // The values sit on both sides of the places where the written width changes, such as 999/1000
    // and 9999/10000, and include both int limits. The lowest int is written as a subtraction
    // because 2147483648 is no int literal.
    const int samples[] = {0,      1,      7,      87,    100,   999,    1000,  9999,   10000, 123456,
                           -1,     -7,     -87,    -100,  -999,  -1000,  -1200, -9999,  -10000, -32000,
                           2147483647, -2147483647 - 1};
    int agreed = 0, fixedWrong = 0;
    for (int left : samples)
        for (int top : samples)
            for (int right : {0, 904, -400, 12345, -12345})
                for (int bottom : {0, 687, -5, 100000}) {
                    // Right and bottom need not exceed left and top: the text form has to carry
                    // any four ints, not just sensible windows.
                    const CPlacementRect rect{left, top, right, bottom};
                    const QString text = FormatPlacementRect(rect);
                    const auto read = ParsePlacementRect(text);
                    // Stops the test here, since the next line dereferences the optional.
                    ASSERT_TRUE(read.has_value()) << qPrintable(text);
                    EXPECT_EQ(*read, rect) << qPrintable(text);
                    if (FixedPositionRead(text) == rect)
                        ++agreed;
                    else
                        ++fixedWrong;
                }
    // Both kinds occur among the samples, so the comparison means something.
    EXPECT_GT(agreed, 0);
    EXPECT_GT(fixedWrong, 0);
    // Wide negative numbers: the fixed positions land inside the next number.
    EXPECT_NE(FixedPositionRead("-12000  100 -400 0700"), (CPlacementRect{-12000, 100, -400, 700}));
    // In this text position 5 is the last 0 of -12000, position 10 the last 0 of 100 and position
    // 15 the last 0 of -400, so the fixed reader gets {-12000, 0, 0, 0}. The parser must not
    // depend on the column.
    EXPECT_EQ(ParsePlacementRect("-12000  100 -400 0700"), (CPlacementRect{-12000, 100, -400, 700}));
}

TEST(PlacementText, UnreadableTextGivesNoRectangle)
{
    // Reading is all or nothing: three numbers, five numbers, a letter after the digits (87x) or a
    // value too large for int each reject the whole text. LeadingInt would still take 87 from
    // "87x".
    for (const char* text : {"", "   ", "0104   87 0904", "0104   87 0904 0687 5", "a b c d", "0104 87x 0904 0687",
                             "1 2 3 99999999999"})
        EXPECT_FALSE(ParsePlacementRect(QString::fromLatin1(text)).has_value()) << text;
    // Tabs or several blanks between the numbers are fine.
    EXPECT_EQ(ParsePlacementRect("1\t2  3 +4"), (CPlacementRect{1, 2, 3, 4}));
}

TEST(PlacementRules, ShowStateFromIconAndMax)
{
    // The arguments are icon, then max. Icon decides the show command, while the flag in the plan
    // follows max even when the window starts minimised, so a later restore can maximise it. Any
    // nonzero value counts as set, as 5 and -3 show.
    EXPECT_EQ(ChooseShowPlan(0, 0), (CShowPlan{CShowCommand::ShowNormal, false}));
    EXPECT_EQ(ChooseShowPlan(0, 1), (CShowPlan{CShowCommand::ShowMaximized, true}));
    EXPECT_EQ(ChooseShowPlan(1, 0), (CShowPlan{CShowCommand::ShowMinimizedNoActivate, false}));
    EXPECT_EQ(ChooseShowPlan(1, 1), (CShowPlan{CShowCommand::ShowMinimizedNoActivate, true}));
    EXPECT_EQ(ChooseShowPlan(5, -3), (CShowPlan{CShowCommand::ShowMinimizedNoActivate, true}));

    // The opposite direction, with minimised first and maximised second; neither flag suppresses
    // the other.
    EXPECT_EQ(ComputeIconMax(false, false), (CIconMax{0, 0}));
    EXPECT_EQ(ComputeIconMax(false, true), (CIconMax{0, 1}));
    EXPECT_EQ(ComputeIconMax(true, false), (CIconMax{1, 0}));
    EXPECT_EQ(ComputeIconMax(true, true), (CIconMax{1, 1}));
}

TEST(PlacementRules, FirstStartSizeFitsTheScreenWithItsFrame)
{
    // The expected sizes are the smaller of 1600 and the width less 16, and the smaller of 1000
    // and the height less 48: 1366x768 gives 1350x720. For 10x10 both differences are negative,
    // and the size stays at 1x1.
    struct Case
    {
        QSize Available, Expected;
    };
    // Large screens get the comfortable size; smaller ones what is left
    // after the title bar and borders.
    const Case cases[] = {
        {{1920, 1080}, {1600, 1000}}, {{2560, 1440}, {1600, 1000}}, {{1366, 768}, {1350, 720}},
        {{1366, 741}, {1350, 693}},   {{1280, 800}, {1264, 752}},   {{1600, 1048}, {1584, 1000}},
        {{10, 10}, {1, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FirstStartSize(c.Available), c.Expected) << c.Available.width() << "x" << c.Available.height();
}

TEST(PlacementRules, FitIntoAreaMovesThenShrinks)
{
    // The area covers x from 0 up to 1366 and y from 27 up to 768. A window of 800x600 at (900,
    // 500) therefore moves to 1366 - 800 = 566 and 768 - 600 = 168. Only a window larger than the
    // area, like 1370x800, loses size.
    const QRect area(0, 27, 1366, 741);
    EXPECT_EQ(FitIntoArea(QRect(10, 40, 800, 600), area), QRect(10, 40, 800, 600));
    EXPECT_EQ(FitIntoArea(QRect(-4, 0, 800, 600), area), QRect(0, 27, 800, 600));
    EXPECT_EQ(FitIntoArea(QRect(900, 500, 800, 600), area), QRect(566, 168, 800, 600));
    EXPECT_EQ(FitIntoArea(QRect(-2, -2, 1370, 800), area), area);
}

// State passes from one window to the next only through the profile, so it is emptied before and
// after each test. The round trips close a first window in an inner scope, look at the stored
// values, then let a second window read them back.
class PlacementRoundTrip : public ::testing::Test
{
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    static void Clear()
    {
        auto p = OpenProfile();
        p->clear();
        // Writes the removal out, so that a profile opened later no longer finds the old values.
        p->sync();
    }
    static QString Stored(const char* name)
    {
        // Opens the profile afresh to see what was really stored; a missing key comes back as an
        // empty string.
        auto p = OpenProfile();
        return p->value(QStringLiteral("window size/") + QLatin1String(name)).toString();
    }
};

TEST_F(PlacementRoundTrip, FirstStartOpensNormalWithTheToolBarAtTheTopWithinTheScreen)
{
    CMainFrame frame;
    frame.ActivateFrame(CShowCommand::ShowMaximized); // the stored state decides, not the caller
    EXPECT_TRUE(frame.isVisible());
    EXPECT_EQ(frame.windowState(), Qt::WindowNoState);
    EXPECT_EQ(frame.toolBarArea(frame.MainToolBar()), Qt::TopToolBarArea);
    // Uses the frame geometry, so title bar and borders must fit on the screen as well.
    EXPECT_TRUE(frame.screen()->availableGeometry().contains(frame.frameGeometry()));
}

TEST_F(PlacementRoundTrip, NormalWindow)
{
    {
        CMainFrame frame;
        frame.ActivateFrame();
        // Set after ActivateFrame, which applies a placement of its own and would override it.
        frame.setGeometry(104, 87, 800, 600);
        frame.close();
    }
    // Right and bottom are left + width and top + height: 104 + 800 = 904 and 87 + 600 = 687.
    // QRect::right() would give 903, one less.
    EXPECT_EQ(Stored("rect"), "0104   87 0904 0687");
    EXPECT_EQ(Stored("icon"), "0");
    EXPECT_EQ(Stored("max"), "0");

    CMainFrame again;
    again.ActivateFrame();
    EXPECT_EQ(again.windowState(), Qt::WindowNoState);
    EXPECT_EQ(again.geometry(), QRect(104, 87, 800, 600));
}

TEST_F(PlacementRoundTrip, WindowLeftOfThePrimaryScreen)
{
    {
        CMainFrame frame;
        frame.ActivateFrame();
        frame.setGeometry(-1200, 100, 800, 600);
        frame.close();
    }
    EXPECT_EQ(Stored("rect"), "-1200  100 -400 0700");
    CMainFrame again;
    again.ActivateFrame();
    EXPECT_EQ(again.geometry(), QRect(-1200, 100, 800, 600));
}

TEST_F(PlacementRoundTrip, MaximisedWindowRestoresItsNormalRectangle)
{
    {
        CMainFrame frame;
        frame.ActivateFrame();
        frame.setGeometry(50, 60, 520, 300);
        frame.showMaximized();
        frame.close();
    }
    // The normal rectangle is stored, not the maximised one: 50 + 520 = 570 and 60 + 300 = 360.
    EXPECT_EQ(Stored("rect"), "0050   60 0570 0360");
    EXPECT_EQ(Stored("icon"), "0");
    EXPECT_EQ(Stored("max"), "1");

    CMainFrame again;
    again.ActivateFrame();
    EXPECT_TRUE(again.isMaximized());
    EXPECT_EQ(again.normalGeometry(), QRect(50, 60, 520, 300));
    again.showNormal();
    EXPECT_EQ(again.geometry(), QRect(50, 60, 520, 300));
}

TEST_F(PlacementRoundTrip, MinimisedFromMaximisedComesBackMinimisedAndRestoresMaximised)
{
    {
        CMainFrame frame;
        frame.ActivateFrame();
        frame.setGeometry(50, 60, 520, 300);
        frame.showMaximized();
        frame.showMinimized();
        // Everything after this relies on both bits being set, so the test stops if the platform
        // drops one.
        ASSERT_EQ(frame.windowState(), Qt::WindowMinimized | Qt::WindowMaximized);
        frame.close();
    }
    EXPECT_EQ(Stored("rect"), "0050   60 0570 0360");
    EXPECT_EQ(Stored("icon"), "1");
    EXPECT_EQ(Stored("max"), "1");

    CMainFrame again;
    again.ActivateFrame();
    EXPECT_TRUE(again.isMinimized());
    // Clears the minimised bit alone; showNormal() would drop the maximised bit too and hide what
    // is tested here.
    again.setWindowState(again.windowState() & ~Qt::WindowMinimized); // the user restores it
    EXPECT_EQ(again.windowState(), Qt::WindowMaximized);
}

TEST_F(PlacementRoundTrip, MinimisedFromNormalRestoresNormal)
{
    {
        CMainFrame frame;
        frame.ActivateFrame();
        frame.setGeometry(10, 20, 520, 300);
        frame.showMinimized();
        frame.close();
    }
    EXPECT_EQ(Stored("icon"), "1");
    EXPECT_EQ(Stored("max"), "0");

    CMainFrame again;
    again.ActivateFrame();
    EXPECT_EQ(again.windowState(), Qt::WindowMinimized);
    // With max stored as 0 there is no maximised state to return to, so the window must come back
    // to its old rectangle.
    again.showNormal();
    EXPECT_EQ(again.geometry(), QRect(10, 20, 520, 300));
}

TEST_F(PlacementRoundTrip, ToolBarStateIsKept)
{
    {
        CMainFrame frame;
        frame.ActivateFrame();
        frame.MainToolBar()->hide();
        frame.close();
    }
    auto p = OpenProfile();
    // Only checks that something was stored; its effect is tested by the second window below.
    EXPECT_FALSE(p->value(kBarStateSection + "/" + kBarStateValue).toByteArray().isEmpty());

    CMainFrame again;
    again.ActivateFrame();
    EXPECT_FALSE(again.MainToolBar()->isVisible());
}

TEST_F(PlacementRoundTrip, UnreadableRectKeepsTheSystemPlacement)
{
    {
        auto p = OpenProfile();
        p->setValue("window size/rect", "garbage");
        p->sync();
    }
    // Never activated, so it keeps the size its constructor gave it. An equal size shows that
    // ActivateFrame took nothing from the unreadable text.
    CMainFrame reference;
    CMainFrame frame;
    frame.ActivateFrame();
    EXPECT_EQ(frame.size(), reference.size());
    // Without this, two empty sizes would pass as equal.
    EXPECT_FALSE(frame.size().isEmpty());
}

} // namespace
