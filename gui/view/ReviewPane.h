#pragma once
// The review pane beside the live view: the newest stored picture (a raw
// file's preview, a JPEG) with its file name and exposure, its RGB and
// luminance histogram, clipping marks on request, and the last pictures of
// the session as a strip of thumbnails to step back through. Pictures are
// read by a CReviewLoader off the user-interface thread; a file that gives
// no picture shows its name and "no preview".
#include "capture/ReviewLoader.h"

#include <QHash>
#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QCheckBox;
class QLabel;
class QListWidget;
class CCaptureSession;

class CReviewPane : public QWidget
{
    Q_OBJECT
public:
    // How many pictures the strip keeps.
    static constexpr int kDefaultStripLength = 20;

    explicit CReviewPane(QWidget* parent = nullptr, int stripLength = kDefaultStripLength);
    ~CReviewPane() override;

    // Shows each picture the session stores from now on (instead of the
    // session followed before).
    void Follow(CCaptureSession& session);
    // The camera's name the strip shows with each picture as it arrives;
    // empty for none (one camera).
    void SetCameraMark(std::function<QString()> mark) { Mark = std::move(mark); }
    // A transfer's picture (FileToReview) becomes the newest.
    void OnTransferEnded(const CTransferResult& result);
    // A stored picture becomes the newest (what a transfer does).
    void AddPicture(const QString& path, EStoredFileKind kind);

    // The clipping marks: highlights red, shadows blue.
    void SetClippingShown(bool shown);
    bool IsClippingShown() const;

    // What the pane shows now.
    QString ShownPath() const;
    QString CaptionText() const;
    QString HistogramText() const;
    bool HasPreview() const;
    // The text drawn in place of the picture: the name and "no preview".
    QString PictureText() const;
    // The picture drawn (with the marks when shown); null without a preview.
    QImage ShownImage() const;
    int StripCount() const;
    QString StripPath(int index) const;
    QString StripText(int index) const;
    // Steps to a picture of the strip (0 the oldest); it is read again.
    void ShowStripEntry(int index);

    CReviewLoader& Loader() { return ReviewLoader; }

    // Marks clipped highlights red and blocked shadows blue in a copy.
    static QImage WithClipping(const QImage& picture);

Q_SIGNALS:
    // A picture was painted for the first time after it arrived.
    void Shown(const QString& path);

private:
    struct CEntry
    {
        QString Path;
        EStoredFileKind Kind = EStoredFileKind::Other;
        bool Decoded = false;
        CExposureExif Exif;
        CHistogram Histogram;
    };
    class CPictureView;
    class CHistogramView;

    void OnLoaded(const CStoredPicture& picture);
    void ShowEntry(const CEntry& entry, const CStoredPicture* picture);
    void UpdatePicture();
    int IndexOf(const QString& path) const;

    CReviewLoader ReviewLoader;
    const int StripLength;
    std::vector<CEntry> Entries;
    // Paths of new pictures asked for and not read yet.
    QStringList Arriving;
    // The camera mark of each picture arriving.
    QHash<QString, QString> ArrivingMarks;
    std::function<QString()> Mark;
    QMetaObject::Connection Followed;
    QString Current;
    QImage Picture;
    bool Clipping = false;

    QLabel* Caption = nullptr;
    CPictureView* PictureView = nullptr;
    CHistogramView* HistogramView = nullptr;
    QLabel* Summary = nullptr;
    QCheckBox* ClippingBox = nullptr;
    QListWidget* Strip = nullptr;
};
