// Dragging files onto the image list and out of it.
//
// In: the list takes drops of file URLs (text/uri-list) and uses only local files. Each dropped path
// is followed to its target when it is a shortcut (a symbolic link, or a desktop link file of type
// Link naming a file: URL), tested against the list's drop mode and added as a new top row unless
// the list has it already. The main window's list takes files only: a dropped folder adds nothing.
// After a drop the list's parent gets WM_FILES_DROPPED, once.
//
// Out: the selected rows whose files exist are offered as file URLs; the receiver copies or moves
// the files. When it reports a move, the rows that were dragged are removed (found by their records;
// a drop on the list itself changes nothing). The drag itself writes and deletes no file.
#pragma once

#include <QTableView>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ImageListModel;
class ImageProp;
class QDrag;
class QMimeData;

// Drop mode flags.
constexpr int kDropAcceptFiles = 0x1;
constexpr int kDropAcceptFolders = 0x2;
constexpr int kDropRequireExtension = 0x10;
constexpr int kDropCallbackMode = 0x20;
// The kinds AcceptDropPath reports.
constexpr int kDropKindFolder = 0x40;
constexpr int kDropKindFile = 0x80;

// The target of a shortcut: a symbolic link's final target, or the local file a desktop link file
// (a ".desktop" file with Type=Link, read up to 64 KiB and never run) names with a file: URL.
// "" when the path is empty, is no shortcut, or leads nowhere.
std::string ResolveShortcut(const std::string& path);

// The local files among dropped URLs, in drop order; other URLs are left out.
std::vector<std::string> LocalDropPaths(const QMimeData& data);

// The files of `paths` as file URLs in text/uri-list form (and as URLs), for a drag.
std::unique_ptr<QMimeData> FileDragData(const std::vector<std::string>& paths);

// Runs a drag and returns the action the receiver reported. Tests replace it: offscreen a real drag
// ends at once with no action. Null restores the real drag (QDrag::exec).
using DragRunner = std::function<Qt::DropAction(QDrag& drag, Qt::DropActions allowed)>;
void SetDragRunner(DragRunner runner);

// The main window's image list: an ImageListModel in a table view that takes file drops and drags
// its selected rows out as files.
class CDropTargetListCtrl : public QTableView {
public:
    using DropCallback = std::function<void(const std::string& path)>;

    explicit CDropTargetListCtrl(QWidget* parent = nullptr);

    // False (nothing changed) when `flags` asks for callback mode without a callback.
    bool SetDropMode(int flags, const std::string& extension, DropCallback callback);
    int DropFlags() const { return dropFlags_; }

    // The drop test: true for an existing regular file when files are accepted (and, with an
    // extension filter, the extension matches without regard to case), or for a folder when
    // folders are; *kind is kDropKindFile or kDropKindFolder.
    bool AcceptDropPath(const std::string& path, int* kind) const;
    // True when a row's record has this file name and folder (compared exactly, as the file system
    // compares names).
    bool IsFileListed(const std::string& fileName, const std::string& folder) const;
    // A new top row for the file unless it is listed; the path enters the recent-file list either
    // way. 0 when it was listed, else the new row's index.
    virtual int AddFile(const std::string& path);
    // The dropped paths, each followed through a shortcut, tested and added (or handed to the
    // callback); then the parent is told once.
    void OnDropFiles(const std::vector<std::string>& paths);

    // The drag of the selected rows (what a drag started on the list runs).
    void BeginDrag();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    ImageListModel* ListModel() const;

    int dropFlags_ = kDropAcceptFiles | kDropAcceptFolders;
    std::string extensionFilter_;
    DropCallback dropCallback_;
    bool dragging_ = false;  // a drag of this list is running: the list does not take it
};
