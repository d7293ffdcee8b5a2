// The list's file commands: the report of the shown columns copied to the clipboard, and copying or
// moving the marked image files into a chosen folder; and the folder picker they and the folder
// settings use.
#pragma once

#include <string>
#include <vector>

class ListWindow;
class QWidget;

// Asks for a folder (starting in `initialFolder`, titled `title`): the chosen folder ending in '/',
// or "" when the user cancels.
std::string GetDirName(QWidget* owner, const std::string& initialFolder, const std::string& title);

// The report: the column titles, then each row's cell texts, every text followed by a tab and every
// line ended by "\r\n".
std::string ReportText(const std::vector<std::string>& titles, const std::vector<std::vector<std::string>>& rows);

// "Copy Report to Clipboard": asks first to measure when a row is not measured; Cancel does nothing.
void GetReport(ListWindow& dlg);
// "Copy to Folder..." / "Move to Folder...": the marked rows' files into a chosen folder, stopping at the
// first file that fails with its message; moved rows then name their new folder.
void CopySelectedFiles(ListWindow& dlg);
void MoveSelectedFiles(ListWindow& dlg);

// Gives the main window's report, copy and move commands and buttons their handlers.
void InstallFileCommands(ListWindow& dlg);
