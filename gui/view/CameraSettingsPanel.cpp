#include "view/CameraSettingsPanel.h"

#include "view/CameraSettingsView.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QToolButton>

namespace {

// The labels of CCameraSettings::Names(), in its order.
const char* const kLabels[] = {"Exposure mode", "Shutter speed", "Aperture",      "ISO",
                               "Compensation",  "White balance", "Image quality", "Focus mode"};

struct SFocusButton
{
    EFocusDirection Direction;
    EFocusStep Step;
    const char* Text;
    const char* Tip;
};

// Left to right: nearest step first, farthest last.
const SFocusButton kFocusButtons[] = {
    {EFocusDirection::Near, EFocusStep::Large, "<<<", "Focus nearer, large step"},
    {EFocusDirection::Near, EFocusStep::Medium, "<<", "Focus nearer, medium step"},
    {EFocusDirection::Near, EFocusStep::Small, "<", "Focus nearer, small step"},
    {EFocusDirection::Far, EFocusStep::Small, ">", "Focus farther, small step"},
    {EFocusDirection::Far, EFocusStep::Medium, ">>", "Focus farther, medium step"},
    {EFocusDirection::Far, EFocusStep::Large, ">>>", "Focus farther, large step"},
};

} // namespace

CCameraSettingsPanel::CCameraSettingsPanel(CCaptureSession& session, QWidget* parent)
    : QGroupBox(QStringLiteral("Camera settings"), parent)
{
    Add(IDC_CAMERA_SETTINGS, static_cast<QWidget*>(this));
    auto* grid = new QGridLayout(this);
    const QStringList& names = CCameraSettings::Names();
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString name = names.at(i);
        auto* label = Add(CCameraSettingsView::LabelId(name), new QLabel(QString::fromLatin1(kLabels[i]), this));
        auto* combo = Add(CCameraSettingsView::ComboId(name), new QComboBox(this));
        // Wide enough for the longest value ("RAW + JPEG normal", as wide as
        // 15 of the widest letter) before the camera fills it, so the form
        // keeps its width; wider when a camera offers a longer one, so no
        // value is cut.
        combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        combo->setMinimumContentsLength(15);
        combo->setEnabled(false);
        label->setEnabled(false);
        label->setBuddy(combo);
        grid->addWidget(label, int(i), 0);
        grid->addWidget(combo, int(i), 1);
        // Only the user's choice goes to the camera, not the view's filling.
        connect(combo, &QComboBox::activated, this,
                [this, name, combo](int index) { Logic->OnSettingChosen(name, combo->itemText(index)); });
    }

    auto* focusRow = new QHBoxLayout;
    focusRow->setSpacing(2);
    for (const SFocusButton& b : kFocusButtons) {
        auto* button = Add(CCameraSettingsView::FocusButtonId(b.Direction, b.Step), new QToolButton(this));
        button->setText(QString::fromLatin1(b.Text));
        button->setToolTip(QString::fromLatin1(b.Tip));
        button->setEnabled(false);
        focusRow->addWidget(button);
        connect(button, &QToolButton::clicked, this,
                [this, direction = b.Direction, step = b.Step] { Logic->OnFocusDrive(direction, step); });
    }
    focusRow->addStretch(1);
    // The six buttons are wider than a combo box: below their label, across
    // the group.
    grid->addWidget(new QLabel(QStringLiteral("Focus drive"), this), int(names.size()), 0, 1, 2);
    grid->addLayout(focusRow, int(names.size()) + 1, 0, 1, 2);

    Logic = std::make_unique<CCameraSettingsView>(*this, session);
}

CCameraSettingsPanel::~CCameraSettingsPanel() = default;

template <typename T> T* CCameraSettingsPanel::Add(int id, T* widget)
{
    widget->setObjectName(QStringLiteral("control_%1").arg(id));
    Controls.insert(id, widget);
    return widget;
}

void CCameraSettingsPanel::SetChoices(int id, const QStringList& choices, const QString& current)
{
    auto* combo = qobject_cast<QComboBox*>(Controls.value(id));
    if (!combo)
        return;
    const QSignalBlocker quiet(combo);
    combo->clear();
    combo->addItems(choices);
    int index = combo->findText(current);
    // A value the camera shows but does not list (a metered one) is shown all the same.
    if (index < 0 && !current.isEmpty()) {
        combo->addItem(current);
        index = combo->count() - 1;
    }
    combo->setCurrentIndex(index);
}

void CCameraSettingsPanel::SetEnabled(int id, bool enabled)
{
    if (QWidget* w = Controls.value(id))
        w->setEnabled(enabled);
}

void CCameraSettingsPanel::SetVisible(int id, bool visible)
{
    if (QWidget* w = Controls.value(id))
        w->setVisible(visible);
}
