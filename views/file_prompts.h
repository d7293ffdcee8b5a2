// Open and save dialogs that remember a folder per purpose: the last file chosen under a title is
// kept in the settings ("Open <title> Folder", "Save <title> Folder") and the next dialog of that
// title starts in its folder, which also becomes the current image folder.
#pragma once

#include "engine/files/replaced_file.h"

#include <string>

class QWidget;

// The current image folder: the initial folder of the file dialogs (setting "Current Folder"),
// ending with a path separator once a file has been opened from it.
extern std::string g_CurrentFolder;

// The filter list of the image open dialogs (the main window's and the dark frame's).
extern const char* const kImageOpenFilter;
// The chosen path, or "" when the user cancels. initialName: a proposed file name (any folder part
// is dropped).
std::string PromptOpenFile(QWidget* owner, const std::string& title, const std::string& filter,
                           const std::string& initialName);
// As PromptOpenFile for a file to write: the proposed name also loses its extension, and
// defaultExtension (without the dot) is added to a name typed without one.
std::string PromptSaveFile(QWidget* owner, const std::string& title, const std::string& filter,
                           const std::string& initialName, const std::string& defaultExtension);

// "Cannot load image:" and the path in a warning box captioned with the program's name, followed by
// the error's own text when one is known.
void ShowCannotLoadImage(QWidget* owner, const std::string& path, const char* error = nullptr);

// A save that failed, by the error convention: "Critical error has occurred in: " + operation, the
// step and the reason (what failed and why), in a box captioned "Quarvex Error" with the error icon.
void ShowSaveFailure(QWidget* owner, const std::string& operation, const SaveFailure& failure);
