// The folder watcher: a worker thread that tells its owner whenever a file name in a folder changes
// (a file created, deleted or renamed in the folder itself; not a change of contents, not a folder
// created in it, not anything inside its subfolders). A watcher made with
// FolderWatchEvents::NamesAndClosedWrites also tells when a writer closes a file of the folder that
// it had open for writing, so that its owner can take a file that was still being written when its
// name appeared; such a watcher also keeps what it saw (FolderChanges), for its owner to take: which
// files were closed, which were renamed inside the folder (from which name to which), and whether a
// name otherwise appeared or went.
//
// The owner embeds a FolderWatch and gives it the function that posts the owner's message
// (WM_CAMERA_EVENT with wParam 2 and lParam 0 for the real-time window, for example). That function
// runs on the watcher thread: it must only post (queue) the message, never touch a window. One burst
// of changes gives at least one call; the receiver drops queued duplicates. An owner whose post
// function uses the owner itself stops the watcher (StartFolderWatch("")) before it goes away.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

enum class FolderWatchEvents {
    Names,                 // file names created, deleted or renamed
    NamesAndClosedWrites,  // and files closed after writing
};

// What a watcher that tells closed writes saw since its owner last took it. Names are file names in
// the watched folder, without the folder.
struct FolderChanges {
    // A name was created or deleted, a file was moved into or out of the folder, or events were lost.
    bool names = false;
    // Files closed after writing, each once, in the order of their first close.
    std::vector<std::string> closed;
    // Files renamed inside the folder (from, to), in order; a rename's two names are matched by the
    // notification's cookie.
    std::vector<std::pair<std::string, std::string>> renamed;

    bool Empty() const { return !names && closed.empty() && renamed.empty(); }
    // Adds `name` to the closed files unless it is there.
    void AddClosed(const std::string& name);
    // Adds `later` to these changes.
    void Merge(const FolderChanges& later);
};

class FolderWatch {
public:
    using PostFunction = std::function<void()>;

    explicit FolderWatch(PostFunction post, FolderWatchEvents events = FolderWatchEvents::Names);
    // Stops a running watcher and waits for its thread to end.
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Stops a running watcher (waiting until its thread has ended: within one 1000 ms wait plus the
    // 100 ms pause), then starts a new one on `folder` unless it is empty. Returns 1.
    int StartFolderWatch(const std::string& folder);

    bool IsRunning() const { return thread_.joinable(); }
    const std::string& Folder() const { return folder_; }

    // The worker thread's function: waits on the notification `notifyFd` (at most 1000 ms at a
    // time, so that a stop request is seen), posts after each change and pauses 100 ms.
    static void FolderWatchThread(FolderWatch* owner, int notifyFd);
    FolderWatchEvents Events() const { return events_; }

    // The changes kept since the last call (only a watcher that tells closed writes keeps any), and
    // forgets them. `dropPosts`, when given, runs under the same lock as the watcher's keeping and
    // posting: there it removes the owner's queued messages, so that every message the owner finds
    // later comes with changes still to take.
    FolderChanges TakeChanges(const std::function<void()>& dropPosts = {});

private:
    void Stop();
    // Keeps `seen` and posts, as one step against TakeChanges.
    void Tell(const FolderChanges& seen);

    std::thread thread_;
    std::atomic<int> stop_{0};
    std::string folder_;  // written only while no thread runs
    PostFunction post_;
    FolderWatchEvents events_;
    std::mutex changesMutex_;
    FolderChanges changes_;  // under changesMutex_
};
