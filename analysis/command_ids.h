// Command ids of Quarvex's main window (menus, accelerators, buttons and controls).
#pragma once

// Controls of the main window.
constexpr int IDC_OPEN = 1000;
constexpr int IDC_LIST = 1002;
constexpr int IDC_MEASURE = 1004;
constexpr int IDC_COPY = 1005;
constexpr int IDC_MOVE = 1006;
constexpr int IDC_VIEW = 1007;
constexpr int IDC_REPORT = 1008;
constexpr int IDC_REMOVE = 1009;
constexpr int IDC_IN_ARCSECS = 1010;
constexpr int IDC_PROGRESS = 1011;
constexpr int IDC_REDUCE = 1012;
constexpr int IDC_CURVATURE = 1013;
constexpr int IDC_3D_PLOT = 1014;
constexpr int IDC_CHARTS = 1015;
constexpr int IDC_STATUS = 1022;
constexpr int IDC_AUTOOPEN = 1049;

// Menu commands.
constexpr int ID_REMOVE = 32779;
constexpr int ID_MOVE_TO_FOLDER = 32780;
constexpr int ID_COPY_TO_FOLDER = 32781;
constexpr int ID_MEASURE_ALL = 32782;
constexpr int ID_ADD_MORE_IMAGES = 32783;
constexpr int ID_VIEW = 32784;
constexpr int ID_CHECK_ALL = 32785;
constexpr int ID_UNCHECK_ALL = 32786;
constexpr int ID_CHECK_HIGHLIGHTED = 32787;
constexpr int ID_UNCHECK_HIGHLIGHTED = 32788;
constexpr int ID_3D_PLOT = 32789;
constexpr int ID_CURVATURE_MAP = 32792;
constexpr int ID_DISPLAY_COLUMNS_2 = 32793;
constexpr int ID_OPEN = 32795;
constexpr int ID_EXIT = 32796;
constexpr int ID_HELP_CONTENTS = 32797;
constexpr int ID_ABOUT = 32799;
constexpr int ID_DEFAULT_IMAGE_PROPERTIES = 32801;
constexpr int ID_DISPLAY_COLUMNS = 32802;
constexpr int ID_COPY_REPORT = 32805;
constexpr int ID_USE_CHECKBOXES = 32807;
constexpr int ID_REALTIME_MAP = 32808;
constexpr int ID_REALTIME_3D = 32809;
constexpr int ID_LAUNCH_TRACKER = 32820;
constexpr int ID_CCDSOFT = 32825;
constexpr int ID_MAXIM = 32826;
constexpr int ID_CHARTS = 32836;
constexpr int ID_CHECK_UPDATES_NOW = 32844;
constexpr int ID_VIEW_STARS = 32845;
constexpr int ID_AVERAGE_2 = 32856;
constexpr int ID_AVERAGE_3 = 32857;
constexpr int ID_AVERAGE_4 = 32858;
constexpr int ID_AVERAGE_5 = 32859;
constexpr int ID_AVERAGE_1 = 32860;
constexpr int ID_GENERIC = 32861;
constexpr int ID_VIEW_HEADER = 32862;
constexpr int ID_COLLIMATION_VIEWER = 32865;
constexpr int ID_KNOB_PULL = 32877;
constexpr int ID_KNOB_PUSH = 32878;
constexpr int ID_MIRROR_FLIP = 32879;
constexpr int ID_WAVEFRONT_MAP = 32880;  // in no menu: a command message reaches it
constexpr int ID_PSF_MAP = 32881;        // in no menu: a command message reaches it
constexpr int ID_FLIP_BIT2 = 32882;  // in no menu: a command message reaches it
constexpr int ID_ALTERNATE_DIRECTIONS = 32886;
constexpr int ID_AUTOOPEN = 32912;
constexpr int ID_LINK_OTHER_APP = 32913;  // reached only as a command message sent by id
constexpr int ID_NOISE_HIGH = 32915;
constexpr int ID_NOISE_MEDIUM = 32916;
constexpr int ID_NOISE_LOW = 32917;
constexpr int ID_UPDATE_EVERY_TIME = 32922;
constexpr int ID_UPDATE_DAILY = 32923;
constexpr int ID_UPDATE_5_DAYS = 32924;
constexpr int ID_UPDATE_10_DAYS = 32925;
constexpr int ID_UPDATE_NEVER = 32927;
constexpr int ID_UPDATE_30_DAYS = 32928;

// The first recent-file entry; the others follow it.
constexpr int ID_FILE_MRU_FIRST = 57616;

// Window-menu commands (the system menu of the window).
constexpr int IDM_ABOUTBOX = 0x10;
constexpr int IDM_USE_CHECKBOXES = 0x20;
constexpr int IDM_SET_PIXEL_SCALE = 0x30;
