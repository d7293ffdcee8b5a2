// The MaxIm DL camera link of Quarvex: the event receiver CSinkMx and the connection are shared
// with Tolmix (platform/automation/maxim_link.h); the main window's connection is made and dropped
// by CBrellinDlg::HookMaxim (maxim_link.cpp).
#pragma once

#include "platform/automation/maxim_link.h"
