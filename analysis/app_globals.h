// Program-wide state of Quarvex shared by its windows and commands.
#pragma once

#include "views/file_prompts.h"  // g_CurrentFolder, kept by the file prompts
#include "views/view_host.h"     // kProgramName

#include <string>

// Set when the main window is to end; only then does its cancel command close it.
extern int g_ExitRequested;
