/*
 * Stores each control's state in a hash by id, where a test can set up what the view will read and
 * look up what it wrote. Writing to an unknown id creates the control, while the const getters
 * return a default one and add nothing. Dialogs never open: they are counted, or answered from a
 * preset value.
 */
#pragma once
#include "view/ViewForm.h"

#include <QHash>

// A form without widgets: it keeps what the view writes, so tests and
// benchmarks drive the same view as the window.
class CMemoryForm : public IViewForm
{
public:
    struct Control
    {
        QString Text;
        bool Enabled = true;
        bool Visible = true;
        bool Checked = false;
        // Plain values: a position outside the range is kept as written, not clamped.
        int Low = 0, High = 100, Position = 0;
        uint32_t BarColor = 0, BackgroundColor = 0;
        QRect Rect;
        // Counts the requests, so a test can tell one repaint from several.
        int Repaints = 0;
        QDate Date;
        QTime Time;
    };

    void SetText(int id, const QString& text) override { Controls[id].Text = text; }
    QString GetText(int id) const override { return Controls.value(id).Text; }
    void SetEnabled(int id, bool enabled) override { Controls[id].Enabled = enabled; }
    void SetVisible(int id, bool visible) override { Controls[id].Visible = visible; }
    void SetChecked(int id, bool checked) override { Controls[id].Checked = checked; }
    bool IsChecked(int id) const override { return Controls.value(id).Checked; }
    void SetRange(int id, int low, int high) override { Controls[id].Low = low; Controls[id].High = high; }
    void SetPosition(int id, int position) override { Controls[id].Position = position; }
    void SetBarColors(int id, uint32_t bar, uint32_t background) override
    {
        Controls[id].BarColor = bar;
        Controls[id].BackgroundColor = background;
    }
    QDate GetDate(int id) const override { return Controls.value(id).Date; }
    QTime GetTime(int id) const override { return Controls.value(id).Time; }
    QRect GetControlRect(int id) const override { return Controls.value(id).Rect; }
    QSize GetClientSize() const override { return ClientSize; }
    void MoveControl(int id, const QRect& rect) override { Controls[id].Rect = rect; }
    void Repaint(int id) override { ++Controls[id].Repaints; }
    QString BrowseForFolder(const QString& title) override
    {
        // Kept so a test can check which question was asked; the answer is whatever BrowseAnswer
        // holds.
        LastBrowseTitle = title;
        return BrowseAnswer;
    }
    void ShowIptcDialog() override { ++IptcDialogs; }
    void ShowConfigDialog() override { ++ConfigDialogs; }

    // Creates the control if needed. Don't keep the reference: adding another id may move the
    // entries.
    Control& At(int id) { return Controls[id]; }

    QHash<int, Control> Controls;
    QSize ClientSize{600, 500};
    QString BrowseAnswer;
    QString LastBrowseTitle;
    int IptcDialogs = 0;
    int ConfigDialogs = 0;
};
