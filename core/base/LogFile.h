#pragma once
#include <mutex>

class CAppSettings;

// The diagnostic log: one line per call, appended and closed again at once, so
// the file is complete at any moment. Enabled and placed by the settings.
class CLogFile
{
public:
    explicit CLogFile(CAppSettings& settings) : Settings(settings) {}
    virtual ~CLogFile() = default;

    // printf-style; callable from any thread. Silent when logging is off, the
    // path is empty or the file cannot be written.
    void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Deletes the previous log file; called once at start-up.
    void Reset();

    // Longest message text kept; longer messages are cut at a character boundary.
    static constexpr int kMaxMessageBytes = 1023;

private:
    CAppSettings& Settings;
    // Lines from several threads are written one after the other, never lost.
    std::mutex WriteLock;
};
