#pragma once
// Reads stored pictures for review on a thread of its own, so that neither
// the next transfer nor live view waits for a decode or a histogram. Results
// come back on the loader's thread, in the order asked, through Loaded.
#include "display/ImageLibrary.h"
#include "display/StoredPicture.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class CReviewLoader : public QObject
{
    Q_OBJECT
public:
    explicit CReviewLoader(QObject* parent = nullptr);
    // Stops the worker after the picture it is reading; pictures still
    // waiting are dropped.
    ~CReviewLoader() override;

    // Queues a picture; returns at once.
    void Load(const QString& path, EStoredFileKind kind);
    // The file of a transfer worth reviewing (FileToReview), if any.
    void LoadTransfer(const CTransferResult& result);

    // Pictures asked for and not yet announced.
    int Pending() const;

Q_SIGNALS:
    // On the loader's thread; picture.Decoded is false for a file that gave
    // no picture.
    void Loaded(const CStoredPicture& picture);

protected:
    bool event(QEvent* event) override;

private:
    struct CJob
    {
        QString Path;
        EStoredFileKind Kind;
    };
    void Run();

    // Lock order: only this lock; Loaded is emitted without it.
    mutable std::mutex Lock;
    std::condition_variable Wake;
    std::deque<CJob> Jobs;
    std::deque<CStoredPicture> Done;
    int Asked = 0;
    bool Stopping = false;
    CImageLibraryUse ImageLibrary;
    std::thread Worker;
};
