#pragma once
// The live view control: paints the live view bitmap, fitted with its aspect
// ratio kept and the neutral grey surround around it, or a magnified part of
// it, with the live view aids over it; without a picture, the surround and a
// text that says why (no camera, live view off). The bitmap belongs to the
// view; the control only paints it, under the bitmap's image lock, on the
// user-interface thread.
// The worker never calls the control: it decodes into the bitmap and asks the
// view to repaint.
#include <QImage>
#include <QString>
#include <QWidget>

#include <vector>

#include "display/ImageAnalysis.h"

class CLiveViewBitmap;
struct CLiveViewAidState;

class CImageStatic : public QWidget
{
    Q_OBJECT

public:
    // The control's identifier in the form and its window text.
    static constexpr int kControlId = 2434;
    static constexpr const char* kWindowText = "LiveViewStatic";

    explicit CImageStatic(CLiveViewBitmap* image, QWidget* parent = nullptr);
    ~CImageStatic() override;

    // The bitmap painted; null paints the surround.
    void SetImage(CLiveViewBitmap* image);
    CLiveViewBitmap* GetImage() const { return m_pImage; }
    // The aids drawn and the magnifier's state; null: the plain picture and
    // clicks do nothing. The state belongs to the caller.
    void SetAids(CLiveViewAidState* aids);
    // The text shown while there is no picture; empty for none.
    void SetEmptyText(const QString& text);
    QString EmptyText() const { return m_emptyText; }
    // Back to the whole frame when the magnifier shows a part of it; false
    // when it did not.
    bool LeaveMagnifier();

    // Which part of the frame (in its pixels) is drawn where in the control.
    // Both empty without a picture.
    struct CShownPart
    {
        QRect Source;
        QRect Target;
        QSize Frame;
    };
    // Kept between renders so that a frame of the same size and a control of
    // the same size reuse everything: a render allocates nothing.
    struct CRenderScratch
    {
        std::vector<int> SourceColumns;
        QRect ColumnsFor;
        CHistogram Histogram;
    };

    // Draws what the control shows into target (its whole size, 32 bits per
    // pixel): the bitmap fitted into it (or the magnifier's part of it) with
    // the surround around, and the aids over it; all surround without a
    // picture. The picture is scaled once, straight from the bitmap's rows,
    // with the nearest pixel.
    static CShownPart Render(QImage& target, CLiveViewBitmap* image, CRenderScratch& scratch,
                             const CLiveViewAidState* aids = nullptr);
    // The whole frame fitted, or the magnifier's part of it.
    static CShownPart Layout(QSize frame, QSize control, const CLiveViewAidState* aids);
    // What the control shows now, for its size and the bitmap's.
    CShownPart Shown() const;

Q_SIGNALS:
    // Ctrl+click on the picture: the frame pixel clicked.
    void FocusPointClicked(QPoint framePoint);
    // The magnifier went on, changed its step or went off.
    void MagnifierChanged(int zoom);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SetZoom(int zoom);
    // The next magnifier step up (direction above 0) or down.
    void StepZoom(int direction);

    CLiveViewBitmap* m_pImage = nullptr;
    CLiveViewAidState* m_pAids = nullptr;
    // The off-screen picture of the client area.
    QImage m_offscreen;
    CRenderScratch m_scratch;
    QString m_emptyText;
};
