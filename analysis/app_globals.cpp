/*
 * Defines the program-wide exit flag, zero until closing is asked for.
 */
#include "analysis/app_globals.h"

int g_ExitRequested = 0;
