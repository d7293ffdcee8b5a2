#include "analysis/app_globals.h"

std::string g_CurrentFolder;
int g_ExitRequested = 0;
