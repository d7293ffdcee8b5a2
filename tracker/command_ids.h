// Control and command ids of Tolmix's windows.
#pragma once

// Main dialog controls.
constexpr int IDC_GET_FWHM = 1000;
constexpr int IDC_FWHM = 1001;
constexpr int IDC_VALUE = 1002;
constexpr int IDC_IN_ARCSECS = 1003;
constexpr int IDC_AUTOGUIDER = 1005;
constexpr int IDC_CHART = 1006;
constexpr int IDC_SHOW_CHART = 1007;
constexpr int IDC_FWHM_LABEL = 1008;
constexpr int IDC_VALUE_LABEL = 1009;

// Window menu items (the context menu of the dialog; also WM_SYSCOMMAND).
constexpr int IDM_ABOUTBOX = 0x10;
// Window-menu ids are multiples of 0x10 because WM_SYSCOMMAND reserves the low four bits.
constexpr int IDM_HELP = 0x20;
constexpr int IDM_SETTINGS = 0x30;

// Display options.
constexpr int ID_OPTION_HFD = 32771;
constexpr int ID_OPTION_FLUX = 32772;
constexpr int ID_OPTION_PEAK = 32773;
constexpr int ID_OPTION_AVERAGE3 = 32774;
// This id is bound in InitChartCommands but appears in neither menu built there.
constexpr int ID_FAST_MODE = 32777;
constexpr int ID_OPTION_ASPECT = 32778;
constexpr int ID_OPTION_CENTROID = 32779;
constexpr int ID_OPTION_CHART_VALUE = 32813;
constexpr int ID_OPTION_CHART_AVERAGE = 32814;

// Chart menu.
constexpr int ID_CHART_PROFILE = 32780;
constexpr int ID_CHART_FWHM = 32781;
constexpr int ID_CHART_HFD = 32782;
constexpr int ID_CHART_PEAK = 32783;
constexpr int ID_CHART_ASPECT = 32784;
constexpr int ID_CHART_REAL_TIME = 32785;
constexpr int ID_CHART_CLEAR = 32787;
constexpr int ID_CHART_CENTROID = 32788;
constexpr int ID_CHART_PAUSE = 32789;
// kAverageItems uses ID_AVERAGE_2 + 0..7 for sizes 2..9, and ID_AVERAGE_10 equals ID_AVERAGE_2 +
// 8, so the run must stay consecutive.
constexpr int ID_AVERAGE_2 = 32791;   // .. 32799: sizes 2 .. 10
constexpr int ID_AVERAGE_10 = 32799;
// None and size 20 sit outside the consecutive run.
constexpr int ID_AVERAGE_NONE = 32802;
constexpr int ID_AVERAGE_20 = 32803;
// kPointItems uses ID_POINTS_50 + 0..4 for 50..1000; ID_POINTS_5000 is ID_POINTS_50 + 5.
constexpr int ID_POINTS_50 = 32806;   // 50, 100, 200, 500, 1000, 5000
constexpr int ID_POINTS_5000 = 32811;
constexpr int ID_CHART_SEEING = 32812;
