#pragma once
#include "CliOptions.h"
#include "CliOutput.h"
#include "MqttLink.h"

// The broker's address and login from the command line: the password from
// --password-file, refused unless only its owner may read it. The exit code
// (kExitSuccess when usable) and the reason in error.
int BrokerFromCli(const CCliOptions& options, CBrokerOptions& broker, QString& error);

// rig status | capture: the rig's controller; the exit code.
int RunRigCommand(const CCliOptions& options, CCliOutput& output);
