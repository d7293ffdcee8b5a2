// The main window's commands that only change a setting, open a small window or the help file, start
// the focus tracker or run the update check, with their check marks; and the list's context menu.
// The rules are plain functions of values; InstallMenuCommands gives the window its handlers.
#pragma once

#include <cstdint>
#include <string>

class ListWindow;
class QMenu;
class QPoint;
class QWidget;

// "Mirror Flip": 1 when the value is 0, else 0 (a second flip in bit 1 goes with it).
int32_t MirrorFlipToggled(int32_t mirrorFlip);
// The command in no menu: bit 1 of the mirror flip inverted.
int32_t FlipBit2Toggled(int32_t mirrorFlip);

// "Noise Threshold": the threshold a command sets (High 20, Medium 15, Low 3), and whether its item
// is checked for a threshold (High above 16, Medium above 11 and below 16, Low below 10).
double NoiseThresholdOf(int command);
bool NoiseItemChecked(int command, double snThreshold);

// "Check for Updates": the "UpdateInterval" value a command writes (-1, 0, 1, 5, 10, 30), and the one
// item checked for a stored interval (the first of -1, 0, 1, 5, 10 that equals it, else Every 30 Days).
int UpdateIntervalOf(int command);
int CheckedUpdateIntervalCommand(int interval);
// Writes the command's "UpdateInterval" and an empty "NextUpdateCheck" (the next start checks at once
// unless the interval is -1).
void WriteUpdateInterval(int command);

// The folder of the running program.
std::string ExecutableFolder();
// Starts "<folder>/tolmix" as a new process of its own (no shell, no arguments, the current folder),
// not waited for. False when it cannot be started.
bool LaunchTracker(const std::string& folder);

// "Now!": the update check with its messages; when it opened an installer, "NextUpdateCheck" is
// cleared and the window closes as the user would close it (its settings written).
void OnCheckUpdatesNow(ListWindow& dlg);

// The list's context menu as it opens: its items, with Remove, Move, Copy and View enabled when a row
// is marked (checked in checkbox mode, selected otherwise), and the two Highlighted items enabled
// when a row is selected, or left out of the menu outside checkbox mode. The caller owns the menu.
QMenu* BuildContextMenu(ListWindow& dlg, QWidget* parent);
// Right click on the list: the context menu at `globalPos`; a chosen item runs its command.
void OnContextMenu(ListWindow& dlg, const QPoint& globalPos);

// Gives the main window the handlers and check marks of these commands, and the list its context menu.
void InstallMenuCommands(ListWindow& dlg);
