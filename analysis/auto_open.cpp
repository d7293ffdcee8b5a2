#include "analysis/auto_open.h"

#include "analysis/command_ids.h"
#include "analysis/file_operations.h"
#include "analysis/image_list_model.h"
#include "analysis/list_window.h"
#include "engine/sources/folder_listing.h"
#include "engine/sources/folder_sources.h"
#include "platform/desktop/command_table.h"
#include "platform/desktop/message_pump.h"
#include "platform/desktop/window_messages.h"

#include <QAction>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <utility>

namespace {

// How often a change that arrived during a running command asks again whether it has ended.
constexpr int kRetryMs = 200;
// How often the files a writer held at the last walk, and the files whose failed read is held back,
// are looked at again.
constexpr int kLookMs = 250;

}  // namespace

AutoOpen::AutoOpen(ListWindow& dlg)
    : QObject(dlg.Widget()), dlg_(dlg),
      watch_([target = dlg.Widget()] { PostMessage(target, WM_AUTOOPEN_CHANGED, 2, 0); },
             FolderWatchEvents::NamesAndClosedWrites)
{
    retry_.setSingleShot(true);
    retry_.setInterval(kRetryMs);
    connect(&retry_, &QTimer::timeout, this, [this] {
        if (pending_)
            Handle();
    });
    look_.setSingleShot(true);
    look_.setInterval(kLookMs);
    connect(&look_, &QTimer::timeout, this, &AutoOpen::LookAgain);
}

AutoOpen::~AutoOpen() { watch_.StartFolderWatch(std::string()); }

void AutoOpen::OnClickedAutoOpen()
{
    dlg_.UpdateData(true);
    if (!dlg_.autoOpenOn)
        return;
    const std::string folder = GetDirName(dlg_.Widget(), folder_, "Select Folder For Auto Update");
    StartAutoOpenWatch(folder);
    if (!folder.empty()) {
        // The images already in the folder are taken now; this runs inside the command.
        const FolderChanges changes =
            watch_.TakeChanges([this] { RemovePendingMessages(dlg_.Widget(), WM_AUTOOPEN_CHANGED); });
        pending_ = false;
        FollowRenames(changes.renamed);
        Scan();
    } else {
        dlg_.autoOpenOn = 0;
        dlg_.UpdateData(false);
    }
}

void AutoOpen::OnAutoOpen()
{
    dlg_.autoOpenOn = dlg_.autoOpenOn ? 0 : 1;
    dlg_.UpdateData(false);
    OnClickedAutoOpen();
}

int AutoOpen::StartAutoOpenWatch(const std::string& folder)
{
    if (!folder.empty())
        folder_ = folder;
    held_.clear();
    unhandled_ = FolderChanges();
    walkDue_ = false;
    // Stops the running watcher; starts one only for a chosen folder.
    watch_.StartFolderWatch(folder);
    return 1;
}

LResult AutoOpen::OnAutoOpenChanged(WParam, LParam)
{
    // The queued messages go together with the changes they announce: a message found later brings
    // changes of its own.
    const FolderChanges changes =
        watch_.TakeChanges([this] { RemovePendingMessages(dlg_.Widget(), WM_AUTOOPEN_CHANGED); });
    if (changes.Empty())
        walkDue_ = true;
    unhandled_.Merge(changes);
    Handle();
    return 1;
}

void AutoOpen::Handle()
{
    if (!dlg_.autoOpenOn) {
        pending_ = false;
        unhandled_ = FolderChanges();
        walkDue_ = false;
        held_.clear();
        return;
    }
    CommandGuard guard;
    if (!guard) {
        // A command runs (a measuring run, a dialog): the change is taken once it has ended.
        pending_ = true;
        retry_.start();
        return;
    }
    pending_ = false;
    const FolderChanges changes = std::exchange(unhandled_, FolderChanges());
    FollowRenames(changes.renamed);
    // A file closed again that is listed already is nothing new (a log beside the frames, a frame
    // rewritten in place); a file held back after a failed read is looked at by LookAgain.
    bool walk = std::exchange(walkDue_, false) || changes.names || !changes.renamed.empty();
    for (const std::string& name : changes.closed)
        walk = walk || !Listed(name);
    if (walk)
        Scan();
}

void AutoOpen::FollowRenames(const std::vector<std::pair<std::string, std::string>>& renamed)
{
    ImageListModel* model = dlg_.Model();
    const std::string folder = FolderEntryPath(folder_, "");
    bool changed = false;
    for (const auto& [from, to] : renamed) {
        const int fromRow = model->FindFile(folder, from);
        const int toRow = model->FindFile(folder, to);
        if (fromRow < 0 && toRow < 0)
            continue;
        if (fromRow >= 0) {
            // The row of the renamed file, measured or not, takes the new name; a row that had that
            // name showed the file that the rename replaced, and goes.
            if (toRow >= 0)
                model->DeleteRow(toRow);
            model->RenameRow(model->FindFile(folder, from), to);
        } else {
            // A file that was never listed replaced a listed one: the row is measured afresh, as
            // any arrival is.
            model->RenewRow(toRow);
        }
        // What is known of the renamed file's reads goes with it.
        dlg_.failedReads.Rename(folder + from, folder + to);
        changed = true;
    }
    if (changed)
        dlg_.RedrawColumns(false, false);
}

bool AutoOpen::Listed(const std::string& name) const
{
    return dlg_.Model()->FindFile(FolderEntryPath(folder_, ""), name) >= 0;
}

void AutoOpen::SetWriterWait(const ExclusiveOpenTiming& timing) { dlg_.writerWait = timing; }

void AutoOpen::Scan()
{
    ++scans_;
    // The walk never waits: a file its writer still holds is passed over and looked at again (its
    // writer's close also reports a change), and entries that cannot be read (dangling links,
    // FIFOs) are passed over.
    held_.clear();
    FolderFindHandle find;
    std::string path;
    do {
        if (!NextFolderImage(folder_, path, find, dlg_.writerWait, &held_))
            break;  // the folder cannot be listed (the user has been told)
        if (!path.empty())
            dlg_.AddImageFile(path);
    } while (!path.empty() && find);
    CloseFolderFind(find);
    dlg_.OnMeasureAll(0, 0);
    if (!held_.empty() || dlg_.failedReads.HeldBack())
        look_.start();
}

void AutoOpen::LookAgain()
{
    if (!dlg_.autoOpenOn) {
        held_.clear();
        return;
    }
    // A walk is due when a held file has been let go (or has gone), or a file whose failed read was
    // held back has changed and then stayed unchanged for a writer pause, or has settled.
    bool due = dlg_.failedReads.HeldBackDue(std::chrono::milliseconds(dlg_.writerWait.pauseMs));
    for (const std::string& path : held_)
        if (!due && ProbeFileReadiness(path, dlg_.writerWait.pauseMs) != FileReadiness::Held)
            due = true;
    if (due) {
        walkDue_ = true;
        Handle();
    } else if (!held_.empty() || dlg_.failedReads.HeldBack()) {
        look_.start();
    }
}

void InstallAutoOpen(ListWindow& dlg)
{
    QPointer<AutoOpen> autoOpen = new AutoOpen(dlg);
    autoOpen->setObjectName(QStringLiteral("autoOpen"));
    dlg.Commands().Set(IDC_AUTOOPEN, [autoOpen] {
        if (autoOpen)
            autoOpen->OnClickedAutoOpen();
    });
    dlg.Commands().Set(ID_AUTOOPEN, [autoOpen] {
        if (autoOpen)
            autoOpen->OnAutoOpen();
    });
    ListWindow* window = &dlg;
    dlg.Commands().SetCheck(ID_AUTOOPEN, [window] { return window->autoOpenOn != 0; });
    if (QAction* action = dlg.Action(ID_AUTOOPEN))
        action->setCheckable(true);
    dlg.Messages().On(WM_AUTOOPEN_CHANGED, [autoOpen](WParam w, LParam l) -> LResult {
        return autoOpen ? autoOpen->OnAutoOpenChanged(w, l) : 0;
    });
}

AutoOpen* AutoOpenOf(ListWindow& dlg)
{
    for (QObject* child : dlg.Widget()->children())
        if (auto* a = dynamic_cast<AutoOpen*>(child))
            return a;
    return nullptr;
}
