/*
 * Lists this run's journal entries as a tree, one row for a release and under it a row for each of
 * its files. The journal's Changed signal starts a timer that ends in Refresh, which rebuilds the
 * label and the whole tree from the journal, so the pane keeps no copy of its own. ChangeJournal
 * switches to another file through the settings, and the text getters read back what the tree
 * shows.
 */
#include "view/ShotsPane.h"

#include "app/ElidedLabel.h"
#include "base/AppContext.h"
#include "capture/CaptureSession.h"
#include "capture/SessionMessages.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr int kRefreshDelayMs = 100;

// The order of the tests matters: a release that is no shot is "failed" whatever files it has, and
// only a shot not yet stored is told apart by whether the journal knows a file of it.
QString StateOf(const CJournalRelease& release)
{
    if (!release.IsShot())
        return QStringLiteral("failed");
    if (release.IsStored())
        return QStringLiteral("stored");
    return release.Files.empty() ? QStringLiteral("no file yet") : QStringLiteral("not stored");
}

} // namespace

CShotsPane::CShotsPane(CCaptureSession& session, QWidget* parent) : QWidget(parent), Session(session)
{
    setObjectName(QStringLiteral("ShotsPane"));
    // A long path is shortened in the middle: the dock stays narrow.
    JournalLabel = new CElidedLabel(QString(), Qt::ElideMiddle, this);
    JournalLabel->setObjectName(QStringLiteral("JournalFile"));
    ChangeButton = new QPushButton(QStringLiteral("Change..."), this);
    ChangeButton->setObjectName(QStringLiteral("JournalChange"));
    ChangeButton->setToolTip(QStringLiteral("Keep the journal of the shots in another file"));
    Tree = new QTreeWidget(this);
    Tree->setObjectName(QStringLiteral("ShotsTree"));
    Tree->setHeaderLabels({QStringLiteral("Time"), QStringLiteral("Shot"), QStringLiteral("State")});
    Tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    Tree->setRootIsDecorated(true);

    auto* journal = new QHBoxLayout;
    journal->addWidget(JournalLabel, 1);
    journal->addWidget(ChangeButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(journal);
    layout->addWidget(Tree, 1);

    // The dialog only returns a path and writes nothing, so picking an existing journal raises no
    // question about overwriting it.
    ChooseFile = [this](const QString& current) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Journal of the shots"), current,
                                            QStringLiteral("Journals (*.sqlite);;All files (*)"), nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    };
    connect(ChangeButton, &QPushButton::clicked, this, &CShotsPane::ChangeJournal);

    // The journal changes with every shot: it is read again once they settle.
    RefreshSoon = new QTimer(this);
    RefreshSoon->setSingleShot(true);
    RefreshSoon->setInterval(kRefreshDelayMs);
    connect(RefreshSoon, &QTimer::timeout, this, &CShotsPane::Refresh);
    // Each change restarts the wait, so a burst of journal entries rebuilds the tree once, after
    // the last of them.
    connect(&Session.Journal, &CJournal::Changed, RefreshSoon, qOverload<>(&QTimer::start));
    Refresh();
}

void CShotsPane::Refresh()
{
    CJournal& journal = Session.Journal;
    JournalLabel->setText(journal.IsOpen() ? QStringLiteral("Journal: ") + journal.Path()
                                           : QStringLiteral("No journal: ") + journal.Path());
    JournalLabel->setToolTip(journal.Path());
    // Deletes the old rows with their children; which rows stand open is decided anew below.
    Tree->clear();
    for (const CJournalRelease& release : journal.Releases(journal.RunStartedMs(), kMaxListed)) {
        QString shot = SourceText(release.Source);
        // Ticks count from 0 and are shown from 1: tick 4 reads as 5. A negative tick adds no
        // number.
        if (release.Tick >= 0)
            shot += QLatin1Char(' ') + QString::number(release.Tick + 1);
        auto* item = new QTreeWidgetItem(Tree, {QDateTime::fromMSecsSinceEpoch(release.TimeMs).toString(QStringLiteral("HH:mm:ss")),
                                                shot, StateOf(release)});
        item->setToolTip(0, ReleaseLineText(release));
        for (const CJournalFile& file : release.Files) {
            // A file without a stored path goes by its path on the camera.
            const QString name = file.Path.isEmpty() ? file.CameraPath : QFileInfo(file.Path).fileName();
            auto* child = new QTreeWidgetItem(item, {QString(), name, FileStateText(file.State)});
            child->setToolTip(1, FileLineText(file));
        }
        if (!release.IsStored())
            item->setExpanded(true);
    }
    if (Tree->topLevelItemCount() > 0)
        Tree->scrollToItem(Tree->topLevelItem(Tree->topLevelItemCount() - 1));
}

void CShotsPane::ChangeJournal()
{
    // An empty ChooseFile counts as a cancelled dialog, since calling an empty std::function would
    // throw.
    const QString chosen = ChooseFile ? ChooseFile(Session.Journal.Path()) : QString();
    if (chosen.isEmpty())
        return;
    // The absolute path keeps the setting independent of the working directory. It is set before
    // OpenJournal, which is given no path here.
    App().Settings.SetJournalFile(QFileInfo(chosen).absoluteFilePath());
    Session.OpenJournal();
    Refresh();
}

int CShotsPane::ReleaseCount() const
{
    return Tree->topLevelItemCount();
}

QString CShotsPane::ReleaseText(int index) const
{
    // Qt returns null for an index outside the tree, which gives an empty text.
    const QTreeWidgetItem* item = Tree->topLevelItem(index);
    return item ? item->text(1) + QStringLiteral(": ") + item->text(2) : QString();
}

QStringList CShotsPane::FileTexts(int index) const
{
    QStringList texts;
    const QTreeWidgetItem* item = Tree->topLevelItem(index);
    for (int i = 0; item && i < item->childCount(); ++i)
        texts.append(item->child(i)->text(1) + QStringLiteral(": ") + item->child(i)->text(2));
    return texts;
}

QString CShotsPane::JournalText() const
{
    return JournalLabel->text();
}
