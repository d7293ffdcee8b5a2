// Program-wide state of Quarvex shared by its windows and commands.
#pragma once

#include <string>

// The current image folder: the initial folder of the file dialogs (setting "Current Folder"),
// ending with a path separator once a file has been opened from it.
extern std::string g_CurrentFolder;
// Set when the main window is to end; only then does its cancel command close it.
extern int g_ExitRequested;

// The program's name: settings, captions of framework message boxes.
constexpr const char* kProgramName = "Quarvex";
