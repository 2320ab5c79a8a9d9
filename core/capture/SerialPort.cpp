/*
 * Opens a serial port for exclusive use, sets it up through termios and then raises or lowers its
 * modem lines. Open stores the descriptor in Handle as soon as the port is locked, and the line
 * changes and Close work on that field. Line changes go through a driver object, which is the
 * ioctl one unless another was set. Failures of the system calls that are checked end in
 * ThrowSerialException, which turns errno or a given code into the exception. Open has to come
 * before a line change, which otherwise throws EBADF.
 */
#include "capture/SerialPort.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

const int CSerialPort::kDtr = TIOCM_DTR;
const int CSerialPort::kRts = TIOCM_RTS;

bool CSerialException::GetErrorMessage(char* buffer, size_t bufferSize, unsigned* helpContext) const
{
    // Set before the checks below, so the caller gets a defined value even when the method returns
    // false.
    if (helpContext)
        *helpContext = 0;
    if (!buffer || bufferSize == 0)
        return false;
    char text[1024];
    // The GNU strerror_r returns the text, not necessarily in our buffer.
    const char* message = strerror_r(int(m_dwError), text, sizeof text);
    if (!message || !*message) {
        buffer[0] = '\0';
        return false;
    }
    // strncpy writes no terminator when the text fills the space, hence the explicit zero after
    // it. With a bufferSize of 8, "Input/output error" becomes "Input/o".
    std::strncpy(buffer, message, bufferSize - 1);
    buffer[bufferSize - 1] = '\0';
    return true;
}

QString CSerialException::GetErrorMessage() const
{
    char buffer[4096];
    GetErrorMessage(buffer, sizeof buffer);
    return QString::fromLocal8Bit(buffer);
}

void ThrowSerialException(uint32_t error)
{
    // With no code given, errno is read here, so nothing that may change errno can come between
    // the failed call and this one.
    throw CSerialException(error ? error : uint32_t(errno));
}

namespace {

class CIoctlLineDriver : public ISerialLineDriver
{
public:
    int ChangeLines(int fd, bool set, int bits) override
    {
        // TIOCMBIS and TIOCMBIC touch just the lines named in bits; DTR can change while RTS keeps
        // its level.
        return ::ioctl(fd, set ? TIOCMBIS : TIOCMBIC, &bits);
    }
};

CIoctlLineDriver systemLines;

// termios takes speed codes, not plain rates, so the rate is looked up. Only exact matches count:
// 9600 gives B9600, while 14400 returns false, leaves speed unset and makes Open throw EINVAL.
bool BaudToSpeed(uint32_t baud, speed_t& speed)
{
    static const struct { uint32_t baud; speed_t speed; } table[] = {
        {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300},
        {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600},
        {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
        {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600},
        {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    };
    for (const auto& row : table)
        if (row.baud == baud) {
            speed = row.speed;
            return true;
        }
    return false;
}

} // namespace

CSerialPort::~CSerialPort()
{
    Close();
}

void CSerialPort::Open(const QString& port, uint32_t baudRate, uint8_t parity, uint8_t dataBits, uint8_t stopBits,
                       uint8_t flowControl, bool overlapped)
{
    Close();

    // Non-blocking for the open itself, so a port without carrier does not hang it.
    const int fd = ::open(QFile::encodeName(port).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        ThrowSerialException();
    // Exclusive use: a lock every cooperating program honours (also for root),
    // and the terminal's own exclusive mode against other openers.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved before close, which may overwrite it. A lock held elsewhere is reported
        // as EBUSY, the usual code for a device in use.
        const int error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        ThrowSerialException(uint32_t(error));
    }
    ::ioctl(fd, TIOCEXCL);
    if (!overlapped) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0)
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    // Up to here a failure closes fd by hand; from here Close and the destructor own it.
    Handle = fd;

    // From here on a failure leaves the port open, as its lines can still be driven.
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        ThrowSerialException();

    speed_t speed;
    if (!BaudToSpeed(baudRate, speed))
        ThrowSerialException(EINVAL);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);

    tcflag_t size;
    switch (dataBits) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: ThrowSerialException(EINVAL);
    }
    // CLOCAL ignores the carrier line, so a device without carrier can still be used; CREAD
    // enables the receiver.
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | size | CLOCAL | CREAD;

    switch (parity) {
    case 0: tio.c_cflag &= ~(PARENB | PARODD | CMSPAR); break;
    case 1: tio.c_cflag = (tio.c_cflag & ~CMSPAR) | PARENB | PARODD; break;
    case 2: tio.c_cflag = (tio.c_cflag & ~(CMSPAR | PARODD)) | PARENB; break;
    case 3: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 4: tio.c_cflag = (tio.c_cflag & ~PARODD) | PARENB | CMSPAR; break;
    default: break; // left as read
    }

    switch (stopBits) {
    case 0: tio.c_cflag &= ~CSTOPB; break;
    // No break is needed after the throw, as ThrowSerialException is declared noreturn.
    case 1: ThrowSerialException(EINVAL); // one and a half stop bits: not on Linux
    case 2: tio.c_cflag |= CSTOPB; break;
    default: break;
    }

    switch (flowControl) {
    case 0:
        tio.c_cflag &= ~CRTSCTS;
        tio.c_iflag &= ~(IXON | IXOFF);
        break;
    case 1:
        tio.c_cflag |= CRTSCTS;
        tio.c_iflag &= ~(IXON | IXOFF);
        break;
    case 2:
    case 3:
    case 4:
        ThrowSerialException(EINVAL); // DTR and DSR handshakes: not on Linux
    case 5:
        tio.c_cflag &= ~CRTSCTS;
        tio.c_iflag |= IXON | IXOFF;
        tio.c_cc[VSTART] = 0x11;
        tio.c_cc[VSTOP] = 0x13;
        break;
    default: break;
    }

    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        ThrowSerialException();
}

void CSerialPort::Close()
{
    // Makes a repeated Close harmless, which Open and the destructor rely on when they call it
    // unconditionally.
    if (Handle < 0)
        return;
    ::ioctl(Handle, TIOCNXCL);
    ::close(Handle); // also drops the lock
    Handle = -1;
}

void CSerialPort::Change(bool set, int bits)
{
    if (Handle < 0)
        ThrowSerialException(EBADF);
    ISerialLineDriver& lines = Lines ? *Lines : systemLines;
    if (lines.ChangeLines(Handle, set, bits) != 0)
        ThrowSerialException();
}
