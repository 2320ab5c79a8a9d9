#pragma once
#include "base/AppSettings.h"
#include "base/LogFile.h"

// The process-wide objects every part of the program reaches: the settings
// record and the log writer. The window's application object and the command
// line front end both run on this one instance.
class CAppContext
{
public:
    CAppSettings Settings;
    CLogFile Log{Settings};
};

CAppContext& App();
