#include "view/CaptureForm.h"

#include "base/AppContext.h"
#include "app/ElidedLabel.h"
#include "app/MainFrame.h"
#include "base/Messages.h"
#include "display/ImageStatic.h"
#include "app/Resources.h"
#include "app/ConfigDlg.h"
#include "iptc/IPTCDlg.h"
#include "view/CameraSettingsPanel.h"
#include "view/CameraSettingsView.h"
#include "view/FormIds.h"
#include "view/ShutterlaneView.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStyle>
#include <QSpinBox>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <type_traits>

namespace {

// An up-down control beside an edit field: it steps the field's number within
// its range, while the field itself still accepts any typed number.
class CSpinButton : public QWidget
{
public:
    CSpinButton(QLineEdit* buddy, QWidget* parent) : QWidget(parent), Buddy(buddy)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* up = new QToolButton(this);
        auto* down = new QToolButton(this);
        up->setArrowType(Qt::UpArrow);
        down->setArrowType(Qt::DownArrow);
        for (QToolButton* b : {up, down}) {
            b->setFixedSize(16, 11);
            b->setAutoRepeat(true);
            layout->addWidget(b);
        }
        connect(up, &QToolButton::clicked, this, [this] { Step(1); });
        connect(down, &QToolButton::clicked, this, [this] { Step(-1); });
    }
    void SetRange(int low, int high) { Low = low; High = high; }

private:
    void Step(int delta)
    {
        long long value = Buddy->text().toLongLong() + delta;
        value = std::max<long long>(Low, std::min<long long>(High, value));
        Buddy->setText(QString::number(value));
    }
    QLineEdit* Buddy;
    // The system's default range of an up-down control.
    int Low = 0, High = 100;
};

QValidator* DigitsOnly(QObject* parent)
{
    return new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), parent);
}

} // namespace

CCaptureForm::CCaptureForm(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("form_101"));
    Build();
    ViewLogic = std::make_unique<CShutterlaneView>(*this);
    // The live view control paints the view's bitmap; it starts hidden.
    auto* liveView = Add(IDC_LIVEVIEW, new CImageStatic(&ViewLogic->Session.LiveView.LiveViewImage, this));
    liveView->hide();
    // Repaints come from the view's own message, posted by the live view worker.
    connect(ViewLogic.get(), &CShutterlaneView::LiveViewUpdated, liveView, qOverload<>(&QWidget::update));

    // The camera settings group, below the form's other groups; it follows
    // the session's camera by itself.
    auto* column = static_cast<QVBoxLayout*>(Groups->layout());
    auto* settings = new CCameraSettingsPanel(ViewLogic->Session, Groups);
    column->insertWidget(column->count() - 1, settings);

    // Another camera chosen: its live view and its settings show.
    connect(ViewLogic.get(), &CShutterlaneView::SelectionChanged, this, [liveView, settings](CCaptureSession& session) {
        liveView->SetImage(&session.LiveView.LiveViewImage);
        liveView->update();
        settings->View().Follow(session);
        settings->View().Refresh();
    });
}

CCaptureForm::~CCaptureForm()
{
    // The view's destroy steps: live view off, source released, module closed.
    ViewLogic->OnDestroy();
}

namespace {
// The commands the view handles.
constexpr int kViewCommands[] = {ID_CAMERA_CONNECT,    ID_CAMERA_DISCONNECT,   ID_CAMERA_LIVEVIEW, ID_CAMERA_CAPTURE,
                                 ID_CAMERA_AF,         ID_CAMERA_TIMER,        ID_FILE_RECORDLIVEVIEW,
                                 ID_FILE_STOPRECORDLIVEVIEW, ID_FILE_EDITIPTC, ID_FILE_CONFIG, ID_CAMERA_RELEASEALL};
} // namespace

void CCaptureForm::ConnectCommands(CMainFrame& frame)
{
    Frame = &frame;
    connect(&frame, &CMainFrame::PicturesFullScreenChanged, this, &CCaptureForm::ShowPicturesOnly);
    for (int id : kViewCommands)
        if (QAction* action = frame.CommandAction(id))
            connect(action, &QAction::triggered, this, [this, id] {
                ViewLogic->OnCommand(id);
                UpdateCommandStates();
            });
    // Like the framework's idle update: the states follow the view's rules.
    CommandStateTimer = new QTimer(this);
    CommandStateTimer->setInterval(kUpdateControlsPeriodMs);
    connect(CommandStateTimer, &QTimer::timeout, this, &CCaptureForm::UpdateCommandStates);
    CommandStateTimer->start();
    UpdateCommandStates();
}

void CCaptureForm::InitialUpdate()
{
    ViewLogic->OnInitialUpdate();
    UpdateCommandStates();
}

void CCaptureForm::UpdateCommandStates()
{
    if (!Frame)
        return;
    for (int id : kViewCommands)
        if (QAction* action = Frame->CommandAction(id)) {
            action->setEnabled(ViewLogic->IsCommandEnabled(id));
            if (id == ID_CAMERA_LIVEVIEW || id == ID_CAMERA_TIMER) {
                action->setCheckable(true);
                action->setChecked(ViewLogic->IsCommandChecked(id));
            }
        }
}

bool CCaptureForm::eventFilter(QObject* watched, QEvent* event)
{
    // The groups ask for another width (a camera's longer value): the panel
    // and the live view follow.
    if (watched == Groups && event->type() == QEvent::LayoutRequest) {
        LayoutForm();
        return false;
    }
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::ControlModifier && key->key() == Qt::Key_C)
            return true; // not the field's: the window's shortcut takes it
    }
    return QWidget::eventFilter(watched, event);
}

bool CCaptureForm::event(QEvent* event)
{
    NoteEventReceived(event);
    // The frame posts its device message to the view's window; the logic handles it.
    if (event->type() == AppMessageEventType(WM_DEVICE_CHANGED)) {
        QEvent forwarded(event->type());
        QCoreApplication::sendEvent(ViewLogic.get(), &forwarded);
        return true;
    }
    return QWidget::event(event);
}

template <typename T> T* CCaptureForm::Add(int id, T* widget)
{
    widget->setObjectName(QStringLiteral("control_%1").arg(id));
    // The labels show the camera's name and picture paths: text, never markup.
    if constexpr (std::is_base_of_v<QLabel, T>)
        widget->setTextFormat(Qt::PlainText);
    Controls.insert(id, widget);
    return widget;
}

void CCaptureForm::Build()
{
    ControlPanel = new QWidget(this);
    ControlPanel->setObjectName(QStringLiteral("ControlPanel"));
    auto* panel = new QVBoxLayout(ControlPanel);
    // Every pixel of width the panel leaves goes to the live view.
    panel->setContentsMargins(4, 4, 0, 4);

    // The camera's name and battery stay in sight; the groups below scroll
    // when the window is too low for all of them, rather than shrink.
    const QString deviceText = QStringLiteral("TODO: Formular-Steuerelemente in diesem Dialogfeld positionieren.");
    auto* device = Add(IDC_DEVICE, new CElidedLabel(deviceText, Qt::ElideRight, ControlPanel));
    panel->addWidget(device);

    auto* batteryRow = new QHBoxLayout;
    batteryRow->addWidget(Add(IDC_BATTERY_TEXT, new QLabel(QStringLiteral("Battery 0%"), ControlPanel)));
    auto* battery = Add(IDC_BATTERY_BAR, new QProgressBar(ControlPanel));
    battery->setTextVisible(false);
    battery->setEnabled(false);
    batteryRow->addWidget(battery);
    panel->addLayout(batteryRow);

    // The camera list is part of the form but the program does not use it.
    auto* cameraLabel = Add(IDC_CAMERA_LABEL, new QLabel(QStringLiteral("Camera"), ControlPanel));
    auto* cameraCombo = Add(IDC_CAMERA_COMBO, new QComboBox(ControlPanel));
    cameraLabel->hide();
    cameraCombo->hide();

    FormScroll = new QScrollArea(ControlPanel);
    FormScroll->setObjectName(QStringLiteral("FormScroll"));
    FormScroll->setFrameShape(QFrame::NoFrame);
    FormScroll->setWidgetResizable(true);
    FormScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Groups = new QWidget(FormScroll);
    Groups->setObjectName(QStringLiteral("FormGroups"));
    auto* groups = new QVBoxLayout(Groups);
    groups->setContentsMargins(0, 0, 0, 0);
    FormScroll->setWidget(Groups);
    panel->addWidget(FormScroll, 1);
    Groups->installEventFilter(this);

    // Each group in the column, found by its object name.
    const auto group = [this, groups](const QString& title, const QString& name) {
        auto* box = new QGroupBox(title, Groups);
        box->setObjectName(name);
        groups->addWidget(box);
        return box;
    };

    auto* capture = group(QStringLiteral("Capture"), QStringLiteral("CaptureGroup"));
    auto* grid = new QGridLayout(capture);
    int row = 0;
    grid->addWidget(new QLabel(QStringLiteral("Capture Folder"), capture), row, 0);
    auto* folder = Add(IDC_CAPTURE_FOLDER, new QLineEdit(capture));
    folder->setReadOnly(true);
    grid->addWidget(folder, row, 1, 1, 2);
    auto* browse = Add(IDC_BROWSE_FOLDER, new QPushButton(QStringLiteral("..."), capture));
    browse->setFixedWidth(28);
    grid->addWidget(browse, row++, 3);

    grid->addWidget(Add(IDC_FILE_PREFIX_LABEL, new QLabel(QStringLiteral("Filename"), capture)), row, 0);
    auto* prefix = Add(IDC_FILE_PREFIX, new QLineEdit(capture));
    grid->addWidget(prefix, row++, 1, 1, 3);

    grid->addWidget(Add(IDC_NEXT_INDEX_LABEL, new QLabel(QStringLiteral("Next Index"), capture)), row, 0);
    auto* nextIndex = Add(IDC_NEXT_INDEX, new QLineEdit(capture));
    nextIndex->setValidator(DigitsOnly(nextIndex));
    grid->addWidget(nextIndex, row++, 1, 1, 3);

    grid->addWidget(Add(IDC_SAMPLE_LABEL, new QLabel(QStringLiteral("Sample:"), capture)), row, 0);
    grid->addWidget(Add(IDC_SAMPLE, new CElidedLabel(QStringLiteral("Start Index"), Qt::ElideMiddle, capture)), row++,
                    1, 1, 3);

    auto* overwrite = Add(IDC_OVERWRITE, new QCheckBox(QStringLiteral("Overwrite existing files"), capture));
    grid->addWidget(overwrite, row++, 0, 1, 4);

    grid->addWidget(new QLabel(QStringLiteral("Image Count: "), capture), row, 0);
    auto* count = Add(IDC_IMAGE_COUNT, new QLineEdit(capture));
    count->setReadOnly(true);
    count->setValidator(DigitsOnly(count));
    grid->addWidget(count, row, 1);
    auto* transfer = Add(IDC_TRANSFER_PROGRESS, new QProgressBar(capture));
    transfer->setTextVisible(false);
    transfer->setEnabled(false);
    grid->addWidget(transfer, row++, 2, 1, 2);

    // A long path keeps its file name in sight.
    auto* path = Add(IDC_LAST_PATH, new CElidedLabel(QStringLiteral("Path"), Qt::ElideMiddle, capture));
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(path, row++, 0, 1, 4);

    // Each field with its up-down control or its pair of pickers in one row,
    // the long label of the interval on a row of its own.
    auto* timer = group(QStringLiteral("Timer"), QStringLiteral("TimerGroup"));
    auto* tg = new QGridLayout(timer);
    const auto pair = [](QWidget* first, QWidget* second) {
        auto* box = new QHBoxLayout;
        box->setSpacing(2);
        box->addWidget(first, 1);
        box->addWidget(second);
        return box;
    };
    row = 0;
    tg->addWidget(Add(IDC_START_IMMEDIATELY, new QRadioButton(QStringLiteral("Start immediately"), timer)), row++, 0,
                  1, 2);
    tg->addWidget(Add(IDC_START_AFTER, new QRadioButton(QStringLiteral("Start after [s]"), timer)), row, 0);
    auto* delay = Add(IDC_START_DELAY, new QLineEdit(timer));
    delay->setValidator(DigitsOnly(delay));
    auto* delaySpin = Add(IDC_START_DELAY_SPIN, new CSpinButton(delay, timer));
    tg->addLayout(pair(delay, delaySpin), row++, 1);
    // The date and time pickers together are the widest pair: below their
    // button, indented like the fields.
    tg->addWidget(Add(IDC_START_AT, new QRadioButton(QStringLiteral("Start at"), timer)), row++, 0, 1, 2);
    auto* date = Add(IDC_START_DATE, new QDateEdit(QDate::currentDate(), timer));
    date->setCalendarPopup(true);
    auto* time = Add(IDC_START_TIME, new QTimeEdit(QTime::currentTime(), timer));
    time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    auto* when = pair(date, time);
    when->insertSpacing(0, timer->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) +
                               timer->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing));
    tg->addLayout(when, row++, 0, 1, 2);
    tg->addWidget(Add(IDC_SERIES_COUNT_LABEL, new QLabel(QStringLiteral("Image Count"), timer)), row, 0);
    auto* series = Add(IDC_SERIES_COUNT, new QLineEdit(timer));
    series->setValidator(DigitsOnly(series));
    tg->addLayout(pair(series, Add(IDC_SERIES_COUNT_SPIN, new CSpinButton(series, timer))), row++, 1);
    tg->addWidget(Add(IDC_INTERVAL_LABEL, new QLabel(QStringLiteral("Time between  two captured images [s]"), timer)),
                  row++, 0, 1, 2);
    auto* interval = Add(IDC_INTERVAL, new QLineEdit(timer));
    interval->setValidator(DigitsOnly(interval));
    tg->addLayout(pair(interval, Add(IDC_INTERVAL_SPIN, new CSpinButton(interval, timer))), row++, 1);
    tg->addWidget(Add(IDC_TIMER_INFO, new CElidedLabel(QStringLiteral("Timer Info"), Qt::ElideRight, timer)), row++, 0,
                  1, 2);
    tg->setColumnStretch(1, 1);

    auto* trigger = group(QStringLiteral("Trigger"), QStringLiteral("TriggerGroup"));
    auto* triggerRows = new QVBoxLayout(trigger);
    triggerRows->addWidget(
        Add(IDC_TRIGGER, new QCheckBox(QStringLiteral("Trigger COM port DTR signal after shot"), trigger)));
    auto* durationRow = new QHBoxLayout;
    durationRow->addWidget(Add(IDC_TRIGGER_DURATION_LABEL, new QLabel(QStringLiteral("Duration [ms]"), trigger)));
    durationRow->addWidget(Add(IDC_TRIGGER_DURATION, new QLineEdit(trigger)));
    triggerRows->addLayout(durationRow);

    auto* iptc = group(QStringLiteral("IPTC"), QStringLiteral("IptcGroup"));
    auto* iptcRows = new QVBoxLayout(iptc);
    iptcRows->addWidget(
        Add(IDC_WRITE_IPTC, new QCheckBox(QStringLiteral("Write IPTC in Bibble 4 Format (*.bib)"), iptc)));
    groups->addStretch(1);

    // The hidden placeholder marks where the live view image starts.
    auto* placeholder = Add(IDC_LIVEVIEW_PLACEHOLDER, new QWidget(this));
    placeholder->hide();
    // Forward the user's changes to the view.
    connect(browse, &QPushButton::clicked, this, [this] { ViewLogic->OnBrowseFolder(); });
    connect(prefix, &QLineEdit::textChanged, this, [this] { ViewLogic->OnFilePrefixChanged(); });
    connect(nextIndex, &QLineEdit::textChanged, this, [this] { ViewLogic->OnNextIndexChanged(); });
    connect(overwrite, &QCheckBox::clicked, this, [this] { ViewLogic->OnOverwriteClicked(); });
    connect(static_cast<QCheckBox*>(Controls.value(IDC_WRITE_IPTC)), &QCheckBox::clicked, this,
            [this] { ViewLogic->OnWriteIptcClicked(); });
    connect(static_cast<QCheckBox*>(Controls.value(IDC_TRIGGER)), &QCheckBox::clicked, this,
            [this] { ViewLogic->OnTriggerClicked(); });
    connect(static_cast<QLineEdit*>(Controls.value(IDC_TRIGGER_DURATION)), &QLineEdit::textChanged, this,
            [this] { ViewLogic->OnTriggerDurationChanged(); });

    // Ctrl+C releases the shutter in every field, as the accelerator table
    // wants, instead of copying text.
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        edit->installEventFilter(this);

    // Tab order follows the form from top to bottom.
    QWidget* previous = nullptr;
    for (int id : {IDC_BROWSE_FOLDER, IDC_FILE_PREFIX, IDC_NEXT_INDEX, IDC_OVERWRITE, IDC_START_IMMEDIATELY,
                   IDC_START_AFTER, IDC_START_DELAY, IDC_START_AT, IDC_START_DATE, IDC_START_TIME, IDC_SERIES_COUNT,
                   IDC_INTERVAL, IDC_TRIGGER, IDC_TRIGGER_DURATION, IDC_WRITE_IPTC}) {
        QWidget* w = Controls.value(id);
        if (previous)
            setTabOrder(previous, w);
        previous = w;
    }
}

void CCaptureForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayoutForm();
}

void CCaptureForm::LayoutForm()
{
    // The groups take the width their widest row needs and no more: the
    // fields share what is left to the live view. Room for the scroll bar is
    // kept whether it shows or not, so nothing moves when it comes.
    const int scrollBar = FormScroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, FormScroll);
    FormScroll->setFixedWidth(Groups->minimumSizeHint().width() + scrollBar + 2 * FormScroll->frameWidth());
    int left = 0;
    int margin = 0;
    // In full screen the live view takes the whole form.
    if (!PicturesOnly) {
        const int width = ControlPanel->sizeHint().width();
        ControlPanel->setGeometry(0, 0, width, height());
        left = width;
        margin = kLiveViewMargin;
    }
    // The live view starts at the panel's right edge, with the form's margin.
    Controls.value(IDC_LIVEVIEW_PLACEHOLDER)->setGeometry(left + margin, margin, 1, 1);
    if (ViewLogic)
        ViewLogic->OnSize();
}

void CCaptureForm::ShowPicturesOnly(bool on)
{
    PicturesOnly = on;
    ControlPanel->setVisible(!on);
    LayoutForm();
}

void CCaptureForm::SetText(int id, const QString& text)
{
    QWidget* w = Controls.value(id);
    if (auto* liveView = qobject_cast<CImageStatic*>(w)) {
        liveView->SetEmptyText(text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        if (edit->text() != text)
            edit->setText(text);
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        button->setText(text);
    }
}

QString CCaptureForm::GetText(int id) const
{
    QWidget* w = Controls.value(id);
    if (auto* liveView = qobject_cast<CImageStatic*>(w))
        return liveView->EmptyText();
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text();
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    return QString();
}

void CCaptureForm::SetEnabled(int id, bool enabled)
{
    if (QWidget* w = Controls.value(id))
        w->setEnabled(enabled);
}

void CCaptureForm::SetVisible(int id, bool visible)
{
    if (QWidget* w = Controls.value(id))
        w->setVisible(visible);
}

void CCaptureForm::SetChecked(int id, bool checked)
{
    if (auto* button = qobject_cast<QAbstractButton*>(Controls.value(id)))
        button->setChecked(checked);
}

bool CCaptureForm::IsChecked(int id) const
{
    auto* button = qobject_cast<QAbstractButton*>(Controls.value(id));
    return button && button->isChecked();
}

void CCaptureForm::SetRange(int id, int low, int high)
{
    QWidget* w = Controls.value(id);
    if (auto* bar = qobject_cast<QProgressBar*>(w))
        bar->setRange(low, high);
    else if (auto* spin = dynamic_cast<CSpinButton*>(w))
        spin->SetRange(low, high);
}

void CCaptureForm::SetPosition(int id, int position)
{
    if (auto* bar = qobject_cast<QProgressBar*>(Controls.value(id)))
        bar->setValue(std::max(bar->minimum(), std::min(bar->maximum(), position)));
}

void CCaptureForm::SetBarColors(int id, uint32_t bar, uint32_t background)
{
    if (QWidget* w = Controls.value(id))
        w->setStyleSheet(QStringLiteral("QProgressBar { background: #%1; } QProgressBar::chunk { background: #%2; }")
                             .arg(background, 6, 16, QLatin1Char('0'))
                             .arg(bar, 6, 16, QLatin1Char('0')));
}

QDate CCaptureForm::GetDate(int id) const
{
    auto* edit = qobject_cast<QDateTimeEdit*>(Controls.value(id));
    return edit ? edit->date() : QDate();
}

QTime CCaptureForm::GetTime(int id) const
{
    auto* edit = qobject_cast<QDateTimeEdit*>(Controls.value(id));
    return edit ? edit->time() : QTime();
}

QRect CCaptureForm::GetControlRect(int id) const
{
    QWidget* w = Controls.value(id);
    return w ? w->geometry() : QRect();
}

QSize CCaptureForm::GetClientSize() const
{
    return size();
}

void CCaptureForm::MoveControl(int id, const QRect& rect)
{
    if (QWidget* w = Controls.value(id))
        w->setGeometry(rect);
}

void CCaptureForm::Repaint(int id)
{
    if (QWidget* w = Controls.value(id))
        w->repaint();
}

QString CCaptureForm::BrowseForFolder(const QString& title)
{
    return QFileDialog::getExistingDirectory(this, title, GetText(IDC_CAPTURE_FOLDER));
}

void CCaptureForm::ShowIptcDialog()
{
    CIPTCDlg dialog(this);
    dialog.TargetRecord = &App().Settings.CurrentIptc;
    dialog.exec();
}

void CCaptureForm::ShowConfigDialog()
{
    CConfigDlg dialog(this);
    dialog.Remote = &View().Remote;
    dialog.exec();
}
