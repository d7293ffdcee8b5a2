// AutoOpen: the main window watches one folder that the user chooses. Whenever a file name in it
// changes, or a writer closes a file of it that the list does not have, every file of the folder
// that the list does not have yet is added, and the rows that need it are measured. A file that its
// writer still holds is passed over and taken as soon as the writer lets it go: at its close, or at
// a later look (every 250 ms while any file of the folder is held), without waiting on the writer.
// A file renamed inside the folder keeps its row, under its new name, so that a file written under
// a temporary name and then renamed into place is listed once, under the name it ends with; renamed
// over a listed file, it replaces that file's row, and the row shows the new file's values. A listed
// file written again starts nothing, and while nothing is held or held back and nothing arrives,
// AutoOpen does nothing. The watcher thread only posts WM_AUTOOPEN_CHANGED (wParam 2) to the main
// window; adding and measuring run on the user-interface thread, under the command guard like any
// command.
#pragma once

#include "engine/sources/exclusive_open.h"
#include "engine/sources/folder_watch.h"
#include "platform/desktop/messages.h"

#include <QObject>
#include <QTimer>

#include <string>
#include <vector>

class ListWindow;

class AutoOpen : public QObject {
public:
    explicit AutoOpen(ListWindow& dlg);
    // Stops the watcher.
    ~AutoOpen() override;

    // Check box 1049 "AutoOpen...": ticked, asks for the folder and takes the images already in
    // it; a cancelled choice unticks it and stops the watcher. Unticked, nothing else happens (a
    // running watcher goes on, its messages are ignored).
    void OnClickedAutoOpen();
    // Command 32912: inverts the check box, then as OnClickedAutoOpen.
    void OnAutoOpen();
    // Stops a running watcher and starts one on `folder` unless it is empty (an empty folder keeps
    // the folder remembered). Returns 1.
    int StartAutoOpenWatch(const std::string& folder);
    // WM_AUTOOPEN_CHANGED: queued duplicates are dropped; while another command runs, the change
    // is remembered and handled once after it. A message that brings no change of the watcher's
    // counts as a change of a name. Returns 1.
    LResult OnAutoOpenChanged(WParam wParam, LParam lParam);

    const std::string& Folder() const { return folder_; }
    bool WatcherRunning() const { return watch_.IsRunning(); }
    // Folder walks done so far, and whether a change waits for a running command to end.
    int Scans() const { return scans_; }
    bool Pending() const { return pending_; }
    // The files a writer held at the last walk (looked at again until they are let go).
    const std::vector<std::string>& Held() const { return held_; }
    // Where the writer check is refused, how long a file must stay unchanged to count as finished
    // (tests shorten it). The walk never waits for a writer.
    // The run that follows a walk uses the same value.
    void SetWriterWait(const ExclusiveOpenTiming& timing);

private:
    // Acts on the changes taken so far, or remembers them while another command runs.
    void Handle();
    // Rows of files renamed inside the folder take the new name. A rename over a listed name leaves
    // one row under that name, for the file that now has it: the renamed file's row, or, where that
    // file was not listed, the listed row made afresh (measured like any arrival).
    void FollowRenames(const std::vector<std::pair<std::string, std::string>>& renamed);
    bool Listed(const std::string& name) const;
    // Adds the folder's files that are not listed, then measures what needs it.
    void Scan();
    // The later look: walks again when a held file has been let go or a held-back failed read is due.
    void LookAgain();

    ListWindow& dlg_;
    std::string folder_;  // ends with '/'
    bool pending_ = false;
    FolderChanges unhandled_;  // taken from the watcher, not acted on yet
    bool walkDue_ = false;     // a walk is due whatever the changes say
    int scans_ = 0;
    QTimer retry_;
    std::vector<std::string> held_;
    QTimer look_;
    FolderWatch watch_;  // last: stopped before the rest goes
};

// Creates the main window's AutoOpen and gives check box 1049 and command 32912 their handlers.
void InstallAutoOpen(ListWindow& dlg);
// The main window's AutoOpen; null before InstallAutoOpen.
AutoOpen* AutoOpenOf(ListWindow& dlg);
