// How the programs run their windows' loops. A program's main window runs its own loop until it
// ends, as a modal dialog would, but blocks no other window: viewers, charts and other modeless
// windows of the program keep taking input beside it. Dialogs that must be answered first are modal
// only to the window they belong to.
#pragma once

class QDialog;

// Shows `window` and handles events until it finishes (accept, reject or done); returns its result.
int RunMainWindowLoop(QDialog& window);

// Runs `dialog` modally: to its parent's window when it has a parent (the rest of the program's
// windows stay usable), to the whole program when it has none. Returns the dialog's result.
int ExecModalToOwner(QDialog& dialog);
