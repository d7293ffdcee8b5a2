// The help file: both programs open "Quarvex.chm" in their own executable's folder with the desktop's
// opener (xdg-open), which hands it to the CHM viewer the desktop has. The opener runs as a program
// of its own, without a shell; it may stay until its viewer closes, so its verdict is taken when it
// ends, and a failure is then reported with what is missing and how to get it.
#pragma once

#include <string>

class QWidget;

inline constexpr char kHelpFileName[] = "Quarvex.chm";

// Opens "<folder>/Quarvex.chm" (that folder as the working directory). A missing file gives "Cannot
// find help file: " and the path at once; an opener that is not there gives its own message at once;
// an opener that ends without having opened the file gives the message for what it lacked when it
// ends. Messages are captioned `caption`, in front of `owner` while it lives. False when the file is
// missing or no opener was started.
bool OpenHelpFile(const std::string& folder, const std::string& caption, QWidget* owner);

// The opener run for the help file: "xdg-open" unless set (tests set a stand-in); a name without a
// slash is looked up in PATH.
void SetHelpOpener(const std::string& program);
// Openers started and not yet ended.
int HelpOpenersRunning();

// The messages for a help file that exists but was not opened.
std::string HelpOpenerMissingText(const std::string& path);
std::string HelpViewerMissingText(const std::string& path);
