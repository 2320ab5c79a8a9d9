/*
 * Numbers the capture form's controls and the view's timers, so that a control can be named by a
 * plain int and its widget looked up in the form's table. Controls and timers are counted
 * separately and their values overlap, so a number has a meaning only together with its kind. The
 * periods at the end are in milliseconds.
 */
#pragma once

// Controls of the capture form (form 101), by their resource numbers.
constexpr int IDD_SHUTTERLANE_FORM = 101;

constexpr int IDC_DEVICE = 1000;
constexpr int IDC_IMAGE_COUNT = 1001;
constexpr int IDC_TRANSFER_PROGRESS = 1002;
constexpr int IDC_CAPTURE_FOLDER = 1003;
constexpr int IDC_BROWSE_FOLDER = 1004;
constexpr int IDC_FILE_PREFIX = 1005;
constexpr int IDC_LAST_PATH = 1006;
constexpr int IDC_BATTERY_BAR = 1007;
constexpr int IDC_CAMERA_COMBO = 1008;
constexpr int IDC_CAMERA_LABEL = 1009;
constexpr int IDC_START_IMMEDIATELY = 1010;
constexpr int IDC_START_AT = 1011;
constexpr int IDC_START_TIME = 1012;
constexpr int IDC_START_DATE = 1013;
constexpr int IDC_SERIES_COUNT = 1014;
constexpr int IDC_SERIES_COUNT_SPIN = 1015;
constexpr int IDC_INTERVAL = 1016;
constexpr int IDC_INTERVAL_SPIN = 1017;
constexpr int IDC_TIMER_INFO = 1018;
constexpr int IDC_INTERVAL_LABEL = 1019;
constexpr int IDC_SERIES_COUNT_LABEL = 1020;
constexpr int IDC_BATTERY_TEXT = 1021;
constexpr int IDC_LIVEVIEW_PLACEHOLDER = 1022;
constexpr int IDC_NEXT_INDEX = 1023;
constexpr int IDC_OVERWRITE = 1024;
constexpr int IDC_SAMPLE = 1025;
constexpr int IDC_START_AFTER = 1026;
constexpr int IDC_START_DELAY = 1027;
constexpr int IDC_START_DELAY_SPIN = 1028;
constexpr int IDC_WRITE_IPTC = 1035;
constexpr int IDC_FILE_PREFIX_LABEL = 1041;
constexpr int IDC_NEXT_INDEX_LABEL = 1043;
constexpr int IDC_SAMPLE_LABEL = 1045;
constexpr int IDC_TRIGGER = 1057;
constexpr int IDC_TRIGGER_DURATION = 1058;
constexpr int IDC_TRIGGER_DURATION_LABEL = 1059;
constexpr int IDC_LIVEVIEW = 2434;

// The view's timers, by their window timer numbers.
constexpr int TIMER_UPDATE_CONTROLS = 1002;
// Equal to IDC_CAPTURE_FOLDER: a timer number passed as a control id would name a real control
// instead of failing.
constexpr int TIMER_CAPTURE = 1003;
constexpr int TIMER_BATTERY = 1004;
constexpr int TIMER_CAMERA_POLL = 1005;

// Four rounds a second, forty for each battery period below.
constexpr int kUpdateControlsPeriodMs = 250;
constexpr int kBatteryPeriodMs = 10000;
