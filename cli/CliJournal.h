#pragma once
#include "CliOptions.h"
#include "CliOutput.h"

// shutterlane-cli journal: what the session journal holds, without a camera.
// Returns the exit code: 0 when every shot listed is stored, 4 when not.
int RunJournalCommand(const CCliOptions& options, CCliOutput& output);

// The journal file a run uses: --journal, else the stored setting, else the
// default place.
QString CliJournalPath(const CCliOptions& options);
