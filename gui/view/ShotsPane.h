#pragma once
// The "Shots" pane: the releases of this run of the program as the session
// journal records them, each with its files (their names on the camera, their
// state, where they were stored or why not), newest last; and the journal's
// file, which the Change button sets (the settings' JournalFile).

#include <QString>
#include <QWidget>

#include <functional>

class CCaptureSession;
class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;

class CShotsPane : public QWidget
{
    Q_OBJECT
public:
    // At most this many releases are listed (the newest).
    static constexpr int kMaxListed = 500;

    explicit CShotsPane(CCaptureSession& session, QWidget* parent = nullptr);

    // Reads the journal again (the pane does so by itself when it changes).
    void Refresh();
    // The Change button: asks for a file (ChooseFile), stores it in the
    // settings and opens that journal.
    void ChangeJournal();
    // Asks the user for the journal's file; empty when cancelled. A file
    // dialog unless a test sets another.
    std::function<QString(const QString& current)> ChooseFile;

    // What the pane shows, for tests.
    int ReleaseCount() const;
    QString ReleaseText(int index) const;
    QStringList FileTexts(int index) const;
    QString JournalText() const;

private:
    CCaptureSession& Session;
    QLabel* JournalLabel = nullptr;
    QPushButton* ChangeButton = nullptr;
    QTreeWidget* Tree = nullptr;
    QTimer* RefreshSoon = nullptr;
};
