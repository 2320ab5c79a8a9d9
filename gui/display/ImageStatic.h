#pragma once
// The live view control: paints the live view bitmap, fitted with its aspect
// ratio kept and black bars around it. The bitmap belongs to the view; the
// control only paints it, under the bitmap's image lock, on the
// user-interface thread. The worker never calls the control: it decodes into
// the bitmap and asks the view to repaint.
#include <QImage>
#include <QWidget>

class CLiveViewBitmap;

class CImageStatic : public QWidget
{
    Q_OBJECT

public:
    // The control's identifier in the form and its window text.
    static constexpr int kControlId = 2434;
    static constexpr const char* kWindowText = "LiveViewStatic";

    explicit CImageStatic(CLiveViewBitmap* image, QWidget* parent = nullptr);
    ~CImageStatic() override;

    // The bitmap painted; null paints black.
    void SetImage(CLiveViewBitmap* image);
    CLiveViewBitmap* GetImage() const { return m_pImage; }

    // Draws what the control shows into target (its whole size): the bitmap
    // fitted into it with black around, or all black without a picture.
    // scratch keeps the picture in screen form between calls, so the same
    // size allocates only once.
    static void Render(QImage& target, CLiveViewBitmap* image, QImage& scratch);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CLiveViewBitmap* m_pImage = nullptr;
    // The off-screen picture of the client area and the frame in screen form.
    QImage m_offscreen;
    QImage m_frame;
};
