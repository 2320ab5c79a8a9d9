#pragma once
// Shared set-up of the fuzz targets: a settings store and a scratch folder in
// a temporary folder (never the user's own), no log file, no user at the
// standard input, the standard output discarded.
#include "base/AppContext.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace fuzz {

// The scratch folder of this process (in /dev/shm when there is one).
inline const QString& ScratchFolder()
{
    static const QString folder = [] {
        const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        QByteArray pattern = QByteArray(base) + "/shutterlane-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return QFile::decodeName(pattern);
    }();
    return folder;
}

inline void SetUpProcess()
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(ScratchFolder() + "/config"));
    QDir().mkpath(ScratchFolder() + "/config");
    if (!std::freopen("/dev/null", "r", stdin))
        std::abort();
    // The program's console lines (a module's questions, "Image object is
    // opened.") carry fuzzer-chosen text by the megabyte; libFuzzer reports
    // on the standard error.
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    App().Settings.EnableLogfile = 0;
}

// Stops the run with a message when an expectation of the program fails.
inline void Expect(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "expectation failed: %s\n", what);
        std::abort();
    }
}

} // namespace fuzz
