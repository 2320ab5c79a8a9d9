#pragma once
#include "view/ViewForm.h"

#include <QHash>
#include <QWidget>
#include <memory>

class CMainFrame;
class CShutterlaneView;
class QTimer;
class QLineEdit;
class QProgressBar;
class QScrollArea;

// Form 101 with its widgets. It shows what the view writes and forwards the
// user's clicks and typing to the view; the logic lives in CShutterlaneView.
class CCaptureForm : public QWidget, public IViewForm
{
    Q_OBJECT
public:
    explicit CCaptureForm(QWidget* parent = nullptr);
    ~CCaptureForm() override;

    CShutterlaneView& View() { return *ViewLogic; }
    // The widget of a numbered control, or null.
    QWidget* Control(int id) const { return Controls.value(id); }
    // The view's menu and tool bar commands go to the view, which also decides
    // when each is enabled and checked.
    void ConnectCommands(CMainFrame& frame);
    // The view's initial update, then the command states it leads to.
    void InitialUpdate();
    // Enables and checks the frame's view commands as the view's rules say.
    void UpdateCommandStates();
    // The live view alone over the whole form (the window's full screen), or
    // beside the form's groups again.
    void ShowPicturesOnly(bool on);
    // Space between the live view and the form's edges and groups.
    static constexpr int kLiveViewMargin = 4;

    // IViewForm
    void SetText(int id, const QString& text) override;
    QString GetText(int id) const override;
    void SetEnabled(int id, bool enabled) override;
    void SetVisible(int id, bool visible) override;
    void SetChecked(int id, bool checked) override;
    bool IsChecked(int id) const override;
    void SetRange(int id, int low, int high) override;
    void SetPosition(int id, int position) override;
    void SetBarColors(int id, uint32_t bar, uint32_t background) override;
    QDate GetDate(int id) const override;
    QTime GetTime(int id) const override;
    QRect GetControlRect(int id) const override;
    QSize GetClientSize() const override;
    void MoveControl(int id, const QRect& rect) override;
    void Repaint(int id) override;
    QString BrowseForFolder(const QString& title) override;
    void ShowIptcDialog() override;
    void ShowConfigDialog() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Build();
    void LayoutForm();
    template <typename T> T* Add(int id, T* widget);

    QHash<int, QWidget*> Controls;
    QWidget* ControlPanel = nullptr;
    QScrollArea* FormScroll = nullptr;
    QWidget* Groups = nullptr;
    bool PicturesOnly = false;
    std::unique_ptr<CShutterlaneView> ViewLogic;
    CMainFrame* Frame = nullptr;
    QTimer* CommandStateTimer = nullptr;
};
