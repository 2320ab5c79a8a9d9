#pragma once
#include <QString>
#include <cstddef>
#include <cstdint>

// The one exception type of the serial port: the system error code (errno)
// that made an operation fail.
class CSerialException
{
public:
    explicit CSerialException(uint32_t error) : m_dwError(error) {}
    virtual ~CSerialException() = default;

    // The system's text for m_dwError, cut to bufferSize bytes including the
    // terminating zero; false and an empty buffer when there is no text.
    bool GetErrorMessage(char* buffer, size_t bufferSize, unsigned* helpContext = nullptr) const;
    // The same text through a 4096-byte buffer, as the log lines show it.
    QString GetErrorMessage() const;

    uint32_t m_dwError;
};

// Throws a CSerialException with the given code, or with errno when it is 0.
[[noreturn]] void ThrowSerialException(uint32_t error = 0);

// The modem-line calls of a port, replaceable so tests can watch DTR and RTS
// (a pseudo-terminal has no modem lines).
class ISerialLineDriver
{
public:
    virtual ~ISerialLineDriver() = default;
    // Raises (set) or lowers the TIOCM_* lines in bits; 0 or -1 with errno, like ioctl.
    virtual int ChangeLines(int fd, bool set, int bits) = 0;
};

// A serial port for driving the DTR and RTS lines: opened for exclusive use,
// configured through termios. Every failure throws CSerialException.
class CSerialPort
{
public:
    CSerialPort() = default;
    explicit CSerialPort(ISerialLineDriver* lines) : Lines(lines) {}
    ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // parity: 0 none, 1 odd, 2 even, 3 mark, 4 space; stopBits: 0 one, 1 one and
    // a half, 2 two; flowControl: 0 none, 1 CTS/RTS, 2 CTS/DTR, 3 DSR/RTS,
    // 4 DSR/DTR, 5 XON/XOFF. Values with no Linux equivalent (1.5 stop bits,
    // the DTR and DSR handshakes) throw EINVAL.
    void Open(const QString& port, uint32_t baudRate, uint8_t parity, uint8_t dataBits, uint8_t stopBits,
              uint8_t flowControl, bool overlapped);
    void Close();
    bool IsOpen() const { return Handle >= 0; }
    // Tests watch the lines through their own driver; null is the system's.
    void SetLineDriver(ISerialLineDriver* lines) { Lines = lines; }

    void SetDTR() { Change(true, kDtr); }
    void ClearDTR() { Change(false, kDtr); }
    void SetRTS() { Change(true, kRts); }
    void ClearRTS() { Change(false, kRts); }

private:
    static const int kDtr;
    static const int kRts;
    void Change(bool set, int bits);

    int Handle = -1;
    ISerialLineDriver* Lines = nullptr;
};
