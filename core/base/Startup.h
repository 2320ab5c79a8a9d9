#pragma once
#include <QString>

class CAppContext;

// Initialises the media framework the live view recorder builds on: the first
// step of the start-up. False when it cannot run.
bool InitMediaFramework(QString* error = nullptr);

// The two start-up lines of the log: the version, then the serial ports with
// the one in use, one line per port. Written only while logging is on.
void WriteStartupLog(CAppContext& context);
