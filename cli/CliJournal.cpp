#include "CliJournal.h"

#include "base/AppContext.h"
#include "capture/SessionJson.h"
#include "capture/SessionMessages.h"
#include "journal/Journal.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

QString CliJournalPath(const CCliOptions& options)
{
    if (!options.Journal.isEmpty())
        return QDir::cleanPath(QFileInfo(options.Journal).absoluteFilePath());
    const QString stored = App().Settings.GetJournalFile();
    return stored.isEmpty() ? CJournal::DefaultPath() : stored;
}

int RunJournalCommand(const CCliOptions& options, CCliOutput& output)
{
    const QString path = CliJournalPath(options);
    const int64_t sinceMs = options.Since.isValid() ? options.Since.toMSecsSinceEpoch() : 0;
    CJournalStore store;
    const CJournalOpenResult opened = store.Open(path, CJournalStore::EMode::OpenExisting);
    if (opened.State == CJournalOpenResult::EState::MovedAside)
        output.Error(JournalOpenMessage(opened));
    else if (!opened.Usable() && opened.State != CJournalOpenResult::EState::Missing) {
        output.Error(JournalOpenMessage(opened));
        return kExitFailure;
    }

    CJournalSummary summary;
    std::vector<CJournalRelease> releases;
    if (opened.Usable()) {
        summary = store.Summary(sinceMs);
        // Without a time: the shots that need a look; with one: everything since.
        releases = options.Since.isValid() ? store.Releases(sinceMs) : store.ShotsNotStored(0);
        if (store.LastFailureIsDamage()) {
            const CJournalOpenResult fresh = store.StartAfresh();
            output.Error(JournalOpenMessage(fresh));
            summary = {};
            releases.clear();
        }
    }

    if (options.Json) {
        QJsonArray list;
        for (const CJournalRelease& release : releases)
            list.append(ReleaseJson(release));
        QJsonObject document{{QStringLiteral("journal"), path},
                             {QStringLiteral("summary"), SummaryJson(summary)},
                             {QStringLiteral("releases"), list}};
        if (options.Since.isValid())
            document.insert(QStringLiteral("since"), TimeJson(sinceMs));
        output.Json(JsonLine(document));
    } else if (opened.State == CJournalOpenResult::EState::Missing) {
        output.Line(QStringLiteral("No journal at %1 yet: no shot recorded.").arg(path));
    } else {
        output.Line(QStringLiteral("Journal: ") + path);
        for (const CJournalRelease& release : releases) {
            output.Line(ReleaseLineText(release));
            for (const CJournalFile& file : release.Files)
                output.Line(QStringLiteral("    ") + FileLineText(file));
        }
        output.Line(ShotCountText(summary) + (options.Since.isValid()
                                                  ? QStringLiteral(" since ") + options.Since.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                                  : QString()));
    }
    return summary.Agrees() ? kExitSuccess : kExitCaptureFailed;
}
