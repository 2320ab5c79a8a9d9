#include "capture/OneShotTimer.h"
#include "capture/SerialPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A pseudo-terminal: a real device node with termios, but no modem lines.
struct Pty
{
    int Master = -1, Slave = -1;
    char Name[128] = {};
    Pty() { EXPECT_EQ(openpty(&Master, &Slave, Name, nullptr, nullptr), 0); }
    ~Pty() { ::close(Master); ::close(Slave); }
    termios Settings() const { termios t{}; tcgetattr(Slave, &t); return t; }
};

class CFakeLines : public ISerialLineDriver
{
public:
    int ChangeLines(int, bool set, int bits) override
    {
        if (FailWith) { errno = FailWith; return -1; }
        Calls.push_back({set, bits});
        return 0;
    }
    struct Call { bool Set; int Bits; bool operator==(const Call&) const = default; };
    std::vector<Call> Calls;
    int FailWith = 0;
};

uint32_t CaughtError(const std::function<void()>& action)
{
    try {
        action();
    } catch (const CSerialException& e) {
        return e.m_dwError;
    }
    return 0;
}

TEST(SerialPort, OpenConfiguresAPseudoTerminal)
{
    Pty pty;
    CSerialPort port;
    port.Open(pty.Name, 9600, 0, 8, 0, 0, false);
    ASSERT_TRUE(port.IsOpen());
    termios t = pty.Settings();
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);

    // Two stop bits, XON/XOFF. (A pseudo-terminal keeps 8 data bits and no
    // parity whatever is asked, so those two cannot be seen here.)
    port.Open(pty.Name, 115200, 3, 8, 2, 5, false);
    t = pty.Settings();
    EXPECT_EQ(cfgetospeed(&t), speed_t(B115200));
    EXPECT_EQ(t.c_cflag & CSTOPB, tcflag_t(CSTOPB));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), tcflag_t(IXON | IXOFF));
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);

    port.Close();
    EXPECT_FALSE(port.IsOpen());
    port.Close(); // closing a closed port does nothing
}

TEST(SerialPort, SettingsWithoutALinuxEquivalentThrowInvalidArgument)
{
    Pty pty;
    struct Case { uint8_t stopBits, flow; } cases[] = {{1, 0}, {0, 2}, {0, 3}, {0, 4}};
    for (const Case& c : cases) {
        CSerialPort port;
        EXPECT_EQ(CaughtError([&] { port.Open(pty.Name, 9600, 0, 8, c.stopBits, c.flow, false); }), uint32_t(EINVAL))
            << int(c.stopBits) << "/" << int(c.flow);
        EXPECT_TRUE(port.IsOpen()); // a failed configuration leaves the port open
    }
}

TEST(SerialPort, OpenFailuresCarryTheSystemError)
{
    CSerialPort port;
    const uint32_t missing = CaughtError([&] { port.Open("/dev/does-not-exist", 9600, 0, 8, 0, 0, false); });
    EXPECT_EQ(missing, uint32_t(ENOENT));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(CSerialException(ENOENT).GetErrorMessage(), QString::fromLocal8Bit(strerror(ENOENT)));

    // A port already held by someone else fails with the system's text for "busy".
    Pty pty;
    CSerialPort first, second;
    first.Open(pty.Name, 9600, 0, 8, 0, 0, false);
    CSerialException busy(0);
    try {
        second.Open(pty.Name, 9600, 0, 8, 0, 0, false);
    } catch (const CSerialException& e) {
        busy = e;
    }
    EXPECT_EQ(busy.m_dwError, uint32_t(EBUSY));
    EXPECT_EQ(busy.GetErrorMessage(), QString::fromLocal8Bit(strerror(EBUSY)));
    EXPECT_FALSE(second.IsOpen());
    first.Close();
    second.Open(pty.Name, 9600, 0, 8, 0, 0, false); // free again
    EXPECT_TRUE(second.IsOpen());
}

TEST(SerialPort, LinesGoThroughTheDriverAndFailuresThrow)
{
    Pty pty;
    CFakeLines lines;
    CSerialPort port(&lines);
    EXPECT_EQ(CaughtError([&] { port.SetDTR(); }), uint32_t(EBADF)); // closed port
    port.Open(pty.Name, 9600, 0, 8, 0, 0, false);
    port.SetDTR();
    port.SetRTS();
    port.ClearDTR();
    port.ClearRTS();
    EXPECT_EQ(lines.Calls, (std::vector<CFakeLines::Call>{
                               {true, TIOCM_DTR}, {true, TIOCM_RTS}, {false, TIOCM_DTR}, {false, TIOCM_RTS}}));
    lines.FailWith = EIO;
    EXPECT_EQ(CaughtError([&] { port.SetRTS(); }), uint32_t(EIO));

    // The real driver on a pseudo-terminal: it has no modem lines, so the call fails.
    port.Close();
    CSerialPort real;
    real.Open(pty.Name, 9600, 0, 8, 0, 0, false);
    EXPECT_NE(CaughtError([&] { real.SetDTR(); }), 0u);
}

TEST(SerialException, MessageIsCutToTheBuffer)
{
    CSerialException e(EACCES);
    char small[8];
    unsigned help = 99;
    EXPECT_TRUE(e.GetErrorMessage(small, sizeof small, &help));
    EXPECT_EQ(help, 0u);
    EXPECT_EQ(std::string(small), std::string(strerror(EACCES)).substr(0, 7));
}

TEST(OneShotTimer, FiresOnceCancelsAndRefusesHugeDelays)
{
    COneShotTimer timers;
    std::atomic<int> fired{0};
    const uint32_t id = timers.Start(10, [&] { ++fired; });
    EXPECT_NE(id, 0u);
    // The timer counts as ended only once its callback has returned.
    for (int i = 0; i < 500 && timers.PendingCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(timers.PendingCount(), 0u);

    const uint32_t cancelled = timers.Start(60000, [&] { ++fired; });
    timers.Cancel(cancelled);
    EXPECT_EQ(fired, 1);

    // A negative duration taken as unsigned is refused, as the system refuses it.
    EXPECT_EQ(timers.Start(uint32_t(-5), [&] { ++fired; }), 0u);
}

TEST(OneShotTimer, CancelWaitsForARunningCallback)
{
    COneShotTimer timers;
    std::atomic<bool> entered{false}, finished{false};
    const uint32_t id = timers.Start(0, [&] {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        finished = true;
    });
    while (!entered)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    timers.Cancel(id);
    EXPECT_TRUE(finished); // synchronous kill: the callback has ended when Cancel returns
}

} // namespace
