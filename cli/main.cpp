// shutterlane-cli: Shutterlane without a window, on the same core.
#include "base/AppContext.h"
#include "base/Startup.h"
#include "CliFrontEnd.h"
#include "CliJournal.h"
#include "CliOptions.h"
#include "CliOutput.h"
#include "CliRig.h"
#include "InterruptNotifier.h"
#include "StdoutRelay.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    // Standard output carries the front end's own lines only (the core's few
    // diagnostic lines go through the relay to standard error): the front
    // end writes to its own copy of the descriptor.
    const int outFd = ::dup(STDOUT_FILENO);
    FILE* out = outFd >= 0 ? ::fdopen(outFd, "w") : nullptr;
    if (!out)
        out = stdout;
    const bool terminal = ::isatty(fileno(out)) == 1;

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    CCliOptions options;
    QString error;
    if (!ParseCliArguments(arguments, options, error)) {
        std::fprintf(stderr, "shutterlane-cli: %s\n\n%s", error.toLocal8Bit().constData(),
                     CliUsage(options.Command).toLocal8Bit().constData());
        return kExitBadArguments;
    }
    if (options.Help) {
        std::fputs(CliUsage(options.Command).toLocal8Bit().constData(), out);
        std::fflush(out);
        return kExitSuccess;
    }

    QCoreApplication application(argc, argv);
    // The window's settings store: company "Kestrova", application "Shutterlane".
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrova"));
    QCoreApplication::setApplicationName(QStringLiteral("Shutterlane"));
    QCoreApplication::setApplicationVersion(CAppSettings::GetProductVersion());

    CCliOutput output(out, terminal, options.Quiet);
    CStdoutRelay relay(output);
    output.BeforeWrite = [&relay] { relay.Drain(); };

    output.SetJson(options.Json);

    CAppContext& context = App();
    // The journal is read without a camera, the media framework, the log or
    // the rest of the settings.
    if (options.Command == QLatin1String("journal")) {
        const int code = RunJournalCommand(options, output);
        output.BeforeWrite = nullptr;
        std::fflush(out);
        return code;
    }

    // The rig's controller needs no camera, no settings and no log.
    if (options.Command == QLatin1String("rig")) {
        const int code = RunRigCommand(options, output);
        output.BeforeWrite = nullptr;
        std::fflush(out);
        return code;
    }

    // The recorder's frame source needs the media framework (with Reelfeed
    // registered from the program's folder) before the session, and with it
    // the recorder, is created. Only a recording (record, and the remote's)
    // needs it: the other commands start without it.
    QString mediaError;
    if (options.Command == QLatin1String("record") && !InitMediaFramework(&mediaError)) {
        output.Error(QStringLiteral("The media framework could not be initialised: ") + mediaError);
        return kExitFailure;
    }
    // The remote records on request; without the framework it serves the rest.
    if (options.Command == QLatin1String("serve") && !InitMediaFramework(&mediaError))
        output.Error(QStringLiteral("The media framework could not be initialised, so the remote cannot record: ") +
                     mediaError);

    context.Settings.Load();
    context.Log.Reset();
    WriteStartupLog(context);

    int code = kExitFailure;
    {
        CInterruptNotifier interrupts;
        CCliFrontEnd frontEnd(options, output);
        QObject::connect(&interrupts, &CInterruptNotifier::Interrupted, &frontEnd, &CCliFrontEnd::Interrupt);
        code = frontEnd.Run();
    }
    output.BeforeWrite = nullptr;
    std::fflush(out);
    return code;
}
