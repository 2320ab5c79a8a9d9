#pragma once
// Camera settings from the computer: the exposure, ISO, white balance, image
// quality and focus mode of the connected camera, read and set one at a time
// by the names both front ends use, plus the manual focus drive and the AF
// area position. Every read and every change is one capability through the
// command layer (camera/MaidCommands.h), so a change never reads the other
// settings and the live view worker waits for one short command at most.
//
// The values are the camera's: its display texts as it reports them now.
// Nothing is kept here between calls; a change made on the camera body is
// announced through ICamControlEvents::OnCapabilityChanged, after which the
// receiver reads that one setting again.

#include <QPoint>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class CNKCamControl;

// One setting as the camera reports it now.
struct CCameraSetting
{
    QString Name;           // "iso", as in CCameraSettings::Names()
    uint32_t Capability = 0;
    QString Value;          // display text of the current value
    QStringList Choices;    // display texts of the values the camera allows now
    bool ReadOnly = false;  // the camera's mode decides it now

    // "iso = 800 (choices: Auto, 100, 125)" or "exposuremode = M (read-only)".
    QString Line() const;
};

enum class ESettingError
{
    None,
    NoCamera,     // no camera is connected
    UnknownName,  // not one of CCameraSettings::Names()
    NotOffered,   // this camera has no such setting (or no focus drive, no AF area position)
    ReadOnly,     // the camera's mode decides the setting now
    NotAllowed,   // the value is not one the camera allows
    Refused,      // the camera refused the change
    Failed        // the camera did not answer
};

// How a read or a change ended.
struct CSettingResult
{
    ESettingError Error = ESettingError::None;
    QString Name;         // the setting
    QString Value;        // the value asked for
    QString Reason;       // the camera's reason for a refusal, when it gave one
    QStringList Allowed;  // NotAllowed, ReadOnly, Refused: the allowed values; UnknownName: the names

    bool Ok() const { return Error == ESettingError::None; }
    // One line in English for a message box or the command line, naming the
    // allowed values where they help.
    QString Message() const;
};

enum class EFocusDirection { Near, Far };
enum class EFocusStep { Small, Medium, Large };

// The settings of the camera a control has selected. Cheap to make; holds
// nothing but the control. May be used from any thread: each operation takes
// the module lock for its own commands only.
class CCameraSettings
{
public:
    explicit CCameraSettings(CNKCamControl& control) : m_control(control) {}

    // Every setting name, in the order the front ends show them:
    // exposuremode, shutterspeed, aperture, iso, exposurecompensation,
    // whitebalance, imagequality, focusmode.
    static const QStringList& Names();
    // The capability of a name (0 for none), and the name of a capability
    // (empty for none).
    static uint32_t CapabilityOf(const QString& name);
    static QString NameOf(uint32_t capability);

    // The names of the settings the camera offers (from its capability list;
    // no command is sent). Empty without a camera.
    QStringList Offered();
    // Reads one setting: its value, its choices and whether it is read-only.
    CSettingResult Read(const QString& name, CCameraSetting& setting);
    // Reads every setting the camera offers, one after the other; a setting
    // that cannot be read is left out.
    std::vector<CCameraSetting> ReadAll();
    // Sets one setting by the display text of a value. The text may also be
    // written without case, blanks, an "f/" or a "+" ("f/8" as "8", "0.0"
    // as "0"). On success, after (when given) holds the setting as the
    // camera reports it afterwards.
    CSettingResult Set(const QString& name, const QString& value, CCameraSetting* after = nullptr);

    // Moves the lens one step nearer or farther (the camera must be in live
    // view and in an autofocus mode).
    bool CanDriveFocus();
    CSettingResult DriveFocus(EFocusDirection direction, EFocusStep step);

    // The AF area position in pixels of the live view frame.
    bool CanReadAfPoint();
    bool CanSetAfPoint();
    CSettingResult ReadAfPoint(QPoint& point);
    CSettingResult SetAfPoint(const QPoint& point);

private:
    CNKCamControl& m_control;
};

// True for the capabilities whose changes on the camera reach
// ICamControlEvents::OnCapabilityChanged: the settings above and the AF area
// position.
bool IsCameraSettingCapability(uint32_t capability);
