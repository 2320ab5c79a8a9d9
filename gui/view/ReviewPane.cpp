/*
 * Shows the newest stored picture with its exposure, histogram and optional clipping marks, above
 * a strip of earlier ones. A finished transfer passes through AddPicture to the loader, and
 * OnLoaded files the result in the strip and displays it; choosing an older strip entry sends its
 * file through the loader again. The Arriving list tells these two kinds of result apart. Entries
 * and the strip's rows must stay in the same order, since an index in one is used in the other.
 * Full pixels are held for the current picture alone, in Picture.
 */
#include "view/ReviewPane.h"

#include "base/AppContext.h"
#include "capture/CaptureSession.h"
#include "display/LiveViewAids.h"
#include "display/PictureSurround.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

namespace {

// Gives an image with its own copy of the pixels, so it can outlive the source. Source rows are
// packed Width pixels apart; going through scanLine for each target row avoids relying on the
// image's row length. Empty pixels or a failed allocation give a null image.
QImage ToImage(const CRgbPixels& pixels)
{
    if (pixels.IsEmpty())
        return QImage();
    QImage image(pixels.Width, pixels.Height, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    for (int y = 0; y < pixels.Height; ++y)
        std::memcpy(image.scanLine(y), pixels.Pixels.data() + size_t(y) * size_t(pixels.Width),
                    size_t(pixels.Width) * sizeof(uint32_t));
    return image;
}

const QString kNoPreview = QStringLiteral("no preview");

} // namespace

// The picture fitted into the pane, or the file's name and "no preview";
// before the first picture, what will appear here.
class CReviewPane::CPictureView : public QWidget
{
public:
    explicit CPictureView(CReviewPane& pane) : QWidget(&pane), Pane(pane) { setMinimumSize(160, 120); }

    void SetEmptyText(const QString& text)
    {
        EmptyText = text;
        update();
    }

    // A path given here is announced through the pane's Shown signal once the view has painted; an
    // empty path paints without an announcement.
    void Show(const QImage& image, const QString& path, bool noPreview, const QString& name)
    {
        Image = image;
        NoPreview = noPreview;
        Name = name;
        PendingPath = path;
        update();
    }
    // A file that could not be decoded gives its name and "no preview", and a view that has had no
    // file gives the empty text. A name with neither image nor NoPreview means the file is still
    // being read, and the view stays blank.
    QString Text() const
    {
        if (Image.isNull() && NoPreview)
            return Name + QLatin1Char('\n') + kNoPreview;
        return Image.isNull() && Name.isEmpty() ? EmptyText : QString();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(kPictureSurround));
        if (!Image.isNull()) {
            // A 600 by 400 picture in a 300 by 300 view becomes 300 by 200, and the target starts
            // at (0, 50). Smaller pictures are enlarged the same way.
            const QSize fitted = Image.size().scaled(size(), Qt::KeepAspectRatio);
            const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(target, Image);
        } else if (const QString text = Text(); !text.isEmpty()) {
            painter.setPen(QColor(kPictureSurroundText));
            painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, text);
        }
        if (!PendingPath.isEmpty()) {
            // Copied and cleared before the signal: later repaints, as after a resize, do not
            // announce the picture again, and a slot that shows another one does not have its path
            // wiped.
            const QString path = PendingPath;
            PendingPath.clear();
            Q_EMIT Pane.Shown(path);
        }
    }

private:
    CReviewPane& Pane;
    QImage Image;
    bool NoPreview = false;
    QString Name;
    QString PendingPath;
    QString EmptyText;
};

// The picture's histogram: luminance in grey, the channels in colour.
class CReviewPane::CHistogramView : public QWidget
{
public:
    explicit CHistogramView(QWidget* parent) : QWidget(parent) { setFixedHeight(96); }
    void Show(const CHistogram& histogram)
    {
        Histogram = histogram;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The canvas is kept between paints and made anew when the size changes; the first paint
        // always makes it, as a null image has no size.
        if (Canvas.size() != size())
            Canvas = QImage(size(), QImage::Format_RGB32);
        Canvas.fill(QColor(60, 60, 60));
        DrawHistogram(Canvas, Canvas.rect(), Histogram);
        QPainter(this).drawImage(0, 0, Canvas);
    }

private:
    CHistogram Histogram;
    QImage Canvas;
};

// At least one strip place is needed: with zero, the loop in OnLoaded that makes room would try to
// remove an entry from an empty list.
CReviewPane::CReviewPane(QWidget* parent, int stripLength) : QWidget(parent), StripLength(std::max(1, stripLength))
{
    setObjectName(QStringLiteral("ReviewPane"));
    auto* layout = new QVBoxLayout(this);
    Caption = new QLabel(this);
    Caption->setTextFormat(Qt::PlainText);
    Caption->setWordWrap(true);
    layout->addWidget(Caption);
    PictureView = new CPictureView(*this);
    layout->addWidget(PictureView, 1);
    HistogramView = new CHistogramView(this);
    layout->addWidget(HistogramView);
    Summary = new QLabel(this);
    Summary->setTextFormat(Qt::PlainText);
    Summary->setWordWrap(true);
    layout->addWidget(Summary);
    ClippingBox = new QCheckBox(QStringLiteral("Show clipping"), this);
    ClippingBox->setToolTip(QStringLiteral("Clipped highlights in red, blocked shadows in blue"));
    layout->addWidget(ClippingBox);
    Strip = new QListWidget(this);
    Strip->setObjectName(QStringLiteral("ReviewStrip"));
    Strip->setViewMode(QListView::IconMode);
    Strip->setFlow(QListView::LeftToRight);
    Strip->setWrapping(false);
    Strip->setMovement(QListView::Static);
    Strip->setIconSize(QSize(kThumbnailSide, kThumbnailSide * 2 / 3));
    Strip->setFixedHeight(kThumbnailSide * 2 / 3 + 36);
    // The thumbnails on the pictures' grey, whatever the window's colours.
    QPalette stripColours = Strip->palette();
    stripColours.setColor(QPalette::Base, QColor(kPictureSurround));
    stripColours.setColor(QPalette::Text, QColor(kPictureSurroundText));
    Strip->setPalette(stripColours);
    layout->addWidget(Strip);
    PictureView->SetEmptyText(
        QStringLiteral("No picture yet.\n\nEach picture you take appears here with its exposure and histogram; "
                       "the strip below keeps the last %1.")
            .arg(StripLength));

    connect(&ReviewLoader, &CReviewLoader::Loaded, this, &CReviewPane::OnLoaded);
    // Reached by the user's clicks; SetClippingShown blocks the box's signals when it sets the
    // mark itself, so applying the stored setting does not save it again.
    connect(ClippingBox, &QCheckBox::toggled, this, [this](bool on) {
        SetClippingShown(on);
        App().Settings.ShowClipping = on ? 1 : 0;
        App().Settings.Save();
    });
    connect(Strip, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            ShowStripEntry(row);
    });
    // No entry exists yet, so this sets the flag and the box and leaves the empty text standing.
    SetClippingShown(App().Settings.ShowClipping != 0);
}

CReviewPane::~CReviewPane() = default;

void CReviewPane::Follow(CCaptureSession& session)
{
    // One session is followed at a time. Pictures already in the strip stay, and so do loads under
    // way. Before the first call the connection is empty and disconnecting it does nothing.
    disconnect(Followed);
    Followed = connect(&session, &CCaptureSession::TransferEnded, this, &CReviewPane::OnTransferEnded);
}

void CReviewPane::OnTransferEnded(const CTransferResult& result)
{
    if (const CStoredFile* file = FileToReview(result))
        AddPicture(file->Path, file->Kind);
}

// The mark is taken now and not when the file has been read, because another camera may be
// selected by then. The same path may be waiting more than once; its latest mark counts.
void CReviewPane::AddPicture(const QString& path, EStoredFileKind kind)
{
    Arriving.append(path);
    ArrivingMarks.insert(path, Mark ? Mark() : QString());
    ReviewLoader.Load(path, kind);
}

void CReviewPane::SetClippingShown(bool shown)
{
    Clipping = shown;
    {
        // Without this the box would call back into this method and save the setting.
        const QSignalBlocker quiet(ClippingBox);
        ClippingBox->setChecked(shown);
    }
    UpdatePicture();
}

bool CReviewPane::IsClippingShown() const
{
    return Clipping;
}

QString CReviewPane::ShownPath() const
{
    return Current;
}

QString CReviewPane::CaptionText() const
{
    return Caption->text();
}

QString CReviewPane::HistogramText() const
{
    return Summary->text();
}

bool CReviewPane::HasPreview() const
{
    return !Picture.isNull();
}

QString CReviewPane::PictureText() const
{
    return PictureView->Text();
}

// The marks are painted into a copy each time, so switching clipping off brings back the plain
// picture without reading the file again.
QImage CReviewPane::ShownImage() const
{
    return Clipping ? WithClipping(Picture) : Picture;
}

int CReviewPane::StripCount() const
{
    return int(Entries.size());
}

QString CReviewPane::StripPath(int index) const
{
    return index >= 0 && index < StripCount() ? Entries[size_t(index)].Path : QString();
}

int CReviewPane::IndexOf(const QString& path) const
{
    for (size_t i = 0; i < Entries.size(); ++i)
        if (Entries[i].Path == path)
            return int(i);
    return -1;
}

QString CReviewPane::StripText(int index) const
{
    const QListWidgetItem* item = Strip->item(index);
    return item ? item->text() : QString();
}

// Called for a row chosen in the strip or directly by index. An index outside the strip or the
// picture already shown changes nothing. Caption and histogram come from the entry at once, and
// the picture follows when the loader is done.
void CReviewPane::ShowStripEntry(int index)
{
    if (index < 0 || index >= StripCount())
        return;
    const CEntry& entry = Entries[size_t(index)];
    if (entry.Path == Current)
        return;
    {
        // Keeps setCurrentRow from coming back here through currentRowChanged.
        const QSignalBlocker quiet(Strip);
        Strip->setCurrentRow(index);
    }
    // Only the newest picture is kept in full; an older one is read again.
    ShowEntry(entry, nullptr);
    ReviewLoader.Load(entry.Path, entry.Kind);
}

// A path found in Arriving is a new picture and takes over the display, even from an older one the
// user is looking at. Any other result is a second reading and is dropped if the user has moved on
// meanwhile.
void CReviewPane::OnLoaded(const CStoredPicture& picture)
{
    const int arriving = Arriving.indexOf(picture.Path);
    if (arriving < 0) {
        // Read again for the strip: shown when it is still the one chosen.
        if (picture.Path == Current && IndexOf(picture.Path) >= 0)
            ShowEntry(Entries[size_t(IndexOf(picture.Path))], &picture);
        return;
    }
    Arriving.removeAt(arriving);
    // With one path waiting twice, the first result leaves the mark for the second, which then
    // removes it.
    const QString mark = Arriving.contains(picture.Path) ? ArrivingMarks.value(picture.Path)
                                                          : ArrivingMarks.take(picture.Path);

    // The newest picture; a file stored again under the same name replaces
    // its old place in the strip. Items leaving the strip do not count as a
    // step back to the one that becomes current.
    {
        const QSignalBlocker quiet(Strip);
        // Entry and strip row go together to keep the indexes matching. takeItem hands the item
        // over to the caller, hence the delete.
        if (const int old = IndexOf(picture.Path); old >= 0) {
            Entries.erase(Entries.begin() + old);
            delete Strip->takeItem(old);
        }
        // Makes room before the new entry is added: with a length of 3 and 3 entries, one goes,
        // leaving 2, and the addition below makes 3 again.
        while (StripCount() >= StripLength) {
            Entries.erase(Entries.begin());
            delete Strip->takeItem(0);
        }
    }
    // Holds what the caption, the histogram and a second reading need, but no pixels.
    CEntry entry{picture.Path, picture.Kind, picture.Decoded, picture.Exif, picture.Histogram};
    Entries.push_back(entry);

    QPixmap thumbnail = QPixmap::fromImage(ToImage(picture.Thumbnail));
    // A file without a thumbnail still gets an item with an icon, so it can be chosen like the
    // others.
    if (thumbnail.isNull()) {
        thumbnail = QPixmap(Strip->iconSize());
        thumbnail.fill(QColor(kPictureSurround));
        QPainter painter(&thumbnail);
        painter.setPen(QColor(kPictureSurroundText));
        painter.drawText(thumbnail.rect(), Qt::AlignCenter, kNoPreview);
    }
    // Where several cameras take pictures, each says whose it is.
    auto* item = new QListWidgetItem(QIcon(thumbnail),
                                     mark.isEmpty() ? picture.FileName() : mark + QStringLiteral(": ") + picture.FileName());
    item->setToolTip(mark.isEmpty() ? picture.Path : mark + QStringLiteral(": ") + picture.Path);
    {
        // Making the item current would otherwise start ShowStripEntry and read the file again,
        // although its picture is at hand.
        const QSignalBlocker quiet(Strip);
        Strip->addItem(item);
        Strip->setCurrentItem(item);
    }
    Strip->scrollToItem(item);
    ShowEntry(entry, &picture);
}

// Displays an entry with the picture just read, or with null while it is still to come. Current is
// set first, since OnLoaded compares a second reading with it to decide whether it is still
// wanted.
void CReviewPane::ShowEntry(const CEntry& entry, const CStoredPicture* picture)
{
    Current = entry.Path;
    const QString name = QFileInfo(entry.Path).fileName();
    const QString exposure = entry.Exif.Line();
    Caption->setText(exposure.isEmpty() ? name : name + QStringLiteral("  ") + exposure);
    HistogramView->Show(entry.Histogram);
    Summary->setText(entry.Decoded ? HistogramSummary(entry.Histogram) : QString());
    // Without the picture (an older one being read again) the view stays
    // empty until it arrives.
    Picture = picture && picture->Decoded ? ToImage(picture->Display) : QImage();
    // Without a picture the path is left empty, so Shown waits for the real one, and NoPreview
    // stays false, so the wait is not shown as a failure.
    PictureView->Show(ShownImage(), picture ? entry.Path : QString(), picture && !picture->Decoded, name);
}

// Redraws the current picture after a change of clipping, taking NoPreview from the entry's
// Decoded flag. With no current entry, the view is left alone.
void CReviewPane::UpdatePicture()
{
    const int index = IndexOf(Current);
    if (index >= 0)
        PictureView->Show(ShownImage(), QString(), !Entries[size_t(index)].Decoded, QFileInfo(Current).fileName());
}

QImage CReviewPane::WithClipping(const QImage& picture)
{
    if (picture.isNull())
        return picture;
    // When the format already fits, the two images share their pixels until scanLine detaches this
    // one, so the source stays unmarked.
    QImage marked = picture.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < marked.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(marked.scanLine(y));
        for (int x = 0; x < marked.width(); ++x) {
            const QRgb p = row[x];
            // The brightest channel decides both tests: one channel at the clipped level is enough
            // for red, while blue needs all three at or below the blocked level.
            const int top = std::max({qRed(p), qGreen(p), qBlue(p)});
            if (top >= CHistogram::kClippedLevel)
                row[x] = qRgb(255, 0, 0);
            else if (top <= CHistogram::kBlockedLevel)
                row[x] = qRgb(0, 0, 255);
        }
    }
    return marked;
}
