#pragma once
// Loads the simulated camera module of the build for a benchmark that drives
// a camera control directly, and hands back its steering function.
#include "Version.h"
#include "sim/SimCameraControl.h"

#include <QFile>
#include <QString>

#include <cstdio>
#include <dlfcn.h>

namespace bench {

inline QString SimCameraPath()
{
    return QStringLiteral(SHUTTERLANE_BINARY_DIR "/bin/mod/Type0006.md3");
}

// The module stays loaded through handle (close it with dlclose at the end);
// null with a message when it is missing.
inline SimCameraControlProc LoadSimCamera(void*& handle)
{
    const QString path = SimCameraPath();
    handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    auto sim = handle ? reinterpret_cast<SimCameraControlProc>(::dlsym(handle, SIM_CAMERA_CONTROL_NAME)) : nullptr;
    if (!sim)
        std::fprintf(stderr, "simulated camera not found at %s\n", qPrintable(path));
    return sim;
}

} // namespace bench
