#pragma once
#include <QDate>
#include <QRect>
#include <QString>
#include <QTime>
#include <cstdint>

// What the capture view needs from its form: controls reached by their
// resource numbers. The window implements it with widgets; the tests with
// CMemoryForm.
class IViewForm
{
public:
    virtual ~IViewForm() = default;

    virtual void SetText(int id, const QString& text) = 0;
    virtual QString GetText(int id) const = 0;
    virtual void SetEnabled(int id, bool enabled) = 0;
    virtual void SetVisible(int id, bool visible) = 0;
    virtual void SetChecked(int id, bool checked) = 0;
    virtual bool IsChecked(int id) const = 0;
    // Progress bars and spin buttons.
    virtual void SetRange(int id, int low, int high) = 0;
    virtual void SetPosition(int id, int position) = 0;
    // Colours as 0xRRGGBB.
    virtual void SetBarColors(int id, uint32_t bar, uint32_t background) = 0;
    // Date picker 1013 and time picker 1012.
    virtual QDate GetDate(int id) const = 0;
    virtual QTime GetTime(int id) const = 0;

    // Geometry in the view's client coordinates.
    virtual QRect GetControlRect(int id) const = 0;
    virtual QSize GetClientSize() const = 0;
    virtual void MoveControl(int id, const QRect& rect) = 0;
    virtual void Repaint(int id) = 0;

    // The folder browser; an empty text when the user cancelled.
    virtual QString BrowseForFolder(const QString& title) = 0;
    // Modal dialogs the window opens.
    virtual void ShowIptcDialog() = 0;
    virtual void ShowConfigDialog() = 0;
};
