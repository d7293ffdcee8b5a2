/*
 * Connects the image list to file drag-and-drop in both directions. Dropped URLs go through
 * dropEvent, LocalDropPaths and OnDropFiles. There each path is followed through ResolveShortcut,
 * tested by AcceptDropPath, and then handed to the drop callback or added as a row by AddFile. The
 * window is notified once afterwards. A drag out goes through startDrag to BeginDrag, which offers
 * the selected existing files through FileDragData and runs the drag with g_dragRunner or
 * QDrag::exec. If the receiver reports a move, BeginDrag deletes the dragged rows. The dragging_
 * flag, set only while BeginDrag's drag runs, makes the list refuse its own drag.
 */
#include "analysis/drag_drop.h"

#include "analysis/app_context.h"
#include "analysis/image_list_model.h"
#include "engine/files/image_prop.h"
#include "engine/files/regular_file.h"
#include "platform/desktop/message_pump.h"
#include "platform/desktop/window_messages.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

// Empty until SetDragRunner sets it; while empty, BeginDrag calls QDrag::exec directly.
DragRunner g_dragRunner;

// A desktop link file is a few hundred bytes; anything larger than this is not read as one.
constexpr size_t kMaxLinkFileSize = 64 * 1024;

bool EndsWith(const std::string& text, const std::string& end)
{
    // The comparison is case-sensitive, so ".DESKTOP" does not match ".desktop".
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string Trim(const std::string& text)
{
    // Carriage returns are stripped too, so lines of CRLF files compare equal. A line of only
    // blanks gives "".
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The escapes of a desktop entry's string values.
std::string Unescape(const std::string& value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end is kept as is. An unknown escape keeps only the following
        // character, so "a\sb" gives "a b" and "\\" gives "\".
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        default: out += value[i]; break;
        }
    }
    return out;
}

// The local file a file: URL names; "" for any other URL and for a file on another host.
std::string LocalFileOf(const QUrl& url)
{
    if (!url.isValid() || !url.isLocalFile())
        return std::string();
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) != 0)
        return std::string();
    QUrl local = url;
    local.setHost(QString());
    const std::string path = local.toLocalFile().toStdString();
    // A result that is not an absolute path gives "".
    return !path.empty() && path[0] == '/' ? path : std::string();
}

// The file a desktop link file points at: Type=Link and a file: URL in its [Desktop Entry] group.
// The file is only read; nothing in it is run.
std::string DesktopLinkTarget(const std::string& path)
{
    int64_t size = 0;
    const int fd = OpenRegularFile(path, &size);
    if (fd < 0)
        return std::string();
    // One byte more than the limit is requested, so a full buffer means the file is too large and
    // is rejected rather than cut off.
    std::string text(kMaxLinkFileSize + 1, '\0');
    size_t got = 0;
    // Reading stops at end of file, at a read error, or when the buffer is full.
    while (got < text.size()) {
        const ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(fd);
    if (got > kMaxLinkFileSize)
        return std::string();
    text.resize(got);

    bool inEntry = false, isLink = false;
    std::string url;
    bool haveUrl = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = Trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // Any other group header ends the [Desktop Entry] group, so its keys are ignored. Of
            // several Type lines the last wins; of several URL lines the first wins.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry)
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        if (key == "Type")
            isLink = value == "Link";
        else if (key == "URL" && !haveUrl) {
            url = Unescape(value);
            haveUrl = true;
        }
    }
    if (!isLink || !haveUrl)
        return std::string();
    // A URL that fails strict parsing is invalid, and LocalFileOf returns "" for it.
    return LocalFileOf(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

// The extension of the path's last component with its dot; "" when it has none.
std::string ExtensionOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder name: "/a.b/c" has no extension, while
    // "/a/.rc" gives ".rc".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    return path.substr(dot);
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool IsExistingRegularFile(const std::string& path)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file also counts. Relative paths are
    // refused.
    return !path.empty() && path[0] == '/' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string ResolveShortcut(const std::string& path)
{
    if (path.empty())
        return std::string();
    struct stat st {};
    // lstat examines the link itself instead of following it, so a symbolic link can be told apart
    // from its target.
    if (lstat(path.c_str(), &st) != 0)
        return std::string();
    if (S_ISLNK(st.st_mode)) {
        // realpath resolves the whole chain of links to an absolute path. Its result is allocated
        // with malloc and must be released with free.
        char* target = realpath(path.c_str(), nullptr);
        if (!target)
            return std::string();  // a link that leads nowhere
        std::string result = target;
        std::free(target);
        return result;
    }
    // Only a regular file whose name ends exactly in ".desktop" is read as a link file.
    if (S_ISREG(st.st_mode) && EndsWith(path, ".desktop"))
        return DesktopLinkTarget(path);
    return std::string();
}

std::vector<std::string> LocalDropPaths(const QMimeData& data)
{
    std::vector<std::string> paths;
    for (const QUrl& url : data.urls()) {
        std::string path = LocalFileOf(url);
        if (!path.empty())
            paths.push_back(std::move(path));
    }
    return paths;
}

std::unique_ptr<QMimeData> FileDragData(const std::vector<std::string>& paths)
{
    QList<QUrl> urls;
    for (const std::string& path : paths)
        urls.append(QUrl::fromLocalFile(QString::fromStdString(path)));
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
}

void SetDragRunner(DragRunner runner) { g_dragRunner = std::move(runner); }

CDropTargetListCtrl::CDropTargetListCtrl(QWidget* parent) : QTableView(parent)
{
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDropIndicatorShown(false);
}

ImageListModel* CDropTargetListCtrl::ListModel() const { return dynamic_cast<ImageListModel*>(model()); }

bool CDropTargetListCtrl::SetDropMode(int flags, const std::string& extension, DropCallback callback)
{
    // A refused mode leaves the previous flags, filter and callback in place.
    if ((flags & kDropCallbackMode) && !callback)
        return false;
    dropFlags_ = flags;
    extensionFilter_ = extension;
    dropCallback_ = std::move(callback);
    return true;
}

bool CDropTargetListCtrl::AcceptDropPath(const std::string& path, int* kind) const
{
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder. The folder test comes first.
    if (path.empty() || stat(path.c_str(), &st) != 0)
        return false;
    if ((dropFlags_ & kDropAcceptFolders) && S_ISDIR(st.st_mode)) {
        if (kind)
            *kind = kDropKindFolder;
        return true;
    }
    if (!(dropFlags_ & kDropAcceptFiles) || !S_ISREG(st.st_mode))
        return false;
    // *kind is written before the extension test, so a false result can still leave it at
    // kDropKindFile.
    if (kind)
        *kind = kDropKindFile;
    if (!(dropFlags_ & kDropRequireExtension))
        return true;
    return SameTextIgnoringCase(ExtensionOf(path), extensionFilter_);
}

bool CDropTargetListCtrl::IsFileListed(const std::string& fileName, const std::string& folder) const
{
    const ImageListModel* m = ListModel();
    // The rows are scanned linearly; without a model the result is false.
    for (int row = 0; m && row < m->rowCount(); ++row) {
        const ImageProp* p = m->Prop(row);
        if (p && p->fileName == fileName && p->folder == folder)
            return true;
    }
    return false;
}

int CDropTargetListCtrl::AddFile(const std::string& path)
{
    std::string folder, name;
    SplitPath(path, folder, name);
    // The recent-file list is updated before the duplicate check, so a file already listed is
    // still recorded there.
    TheAppContext().AddToRecentFileList(path);
    ImageListModel* m = ListModel();
    if (!m || IsFileListed(name, folder))
        return 0;
    auto prop = std::make_unique<ImageProp>();
    prop->fullPath = path;
    prop->fileName = name;
    prop->folder = folder;
    prop->needsRedraw = 1;
    return m->InsertRow(0, std::move(prop));
}

void CDropTargetListCtrl::OnDropFiles(const std::vector<std::string>& paths)
{
    // Each path is copied so that it can be replaced by its shortcut target. A path that is no
    // shortcut is tested as dropped.
    for (std::string path : paths) {
        const std::string target = ResolveShortcut(path);
        if (!target.empty())
            path = target;
        int kind = 0;
        if (!AcceptDropPath(path, &kind))
            continue;
        // The callback is used only when callback mode is set and a callback exists; otherwise the
        // file is added as a row.
        if ((dropFlags_ & kDropCallbackMode) && dropCallback_)
            dropCallback_(path);
        else
            AddFile(path);
    }
    // The window is notified even when no path was accepted.
    SendMessage(window(), WM_FILES_DROPPED, 0, 0);
}

void CDropTargetListCtrl::dragEnterEvent(QDragEnterEvent* event)
{
    // The list's own rows dragged back onto it are not taken.
    if (dragging_ || !event->mimeData() || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    // The files are only listed: the source keeps them, whatever it offered.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void CDropTargetListCtrl::dragMoveEvent(QDragMoveEvent* event)
{
    if (dragging_ || !event->mimeData() || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void CDropTargetListCtrl::dropEvent(QDropEvent* event)
{
    if (dragging_ || !event->mimeData()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // A drop without URLs yields no paths, but OnDropFiles still notifies the window.
    OnDropFiles(LocalDropPaths(*event->mimeData()));
}

void CDropTargetListCtrl::startDrag(Qt::DropActions) { BeginDrag(); }

void CDropTargetListCtrl::BeginDrag()
{
    ImageListModel* m = ListModel();
    if (!m || dragging_)
        return;
    // No command starts while the drag runs, and none may be running when it starts.
    CommandGuard guard;
    if (!guard)
        return;
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows.push_back(index.row());
    // Sorting gives the dragged files in list order, whatever order they were selected in.
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> paths;
    std::vector<std::weak_ptr<ImageProp>> records;
    for (int row : rows) {
        const ImageProp* p = m->Prop(row);
        if (!p || !IsExistingRegularFile(p->fullPath))
            continue;  // a file that has gone is not offered
        paths.push_back(p->fullPath);
        // Weak references follow the records themselves, so rows reordered during the drag are
        // still found. A record deleted in the meantime is skipped.
        records.push_back(m->PropRef(row));
    }
    if (paths.empty())
        return;

    auto* drag = new QDrag(this);
    // Ownership of the mime data passes to the drag.
    drag->setMimeData(FileDragData(paths).release());
    const Qt::DropActions allowed = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    dragging_ = true;
    // The flag is set only around the drag, so drops onto the list during it are refused. Copy is
    // the action proposed by default.
    const Qt::DropAction action = g_dragRunner ? g_dragRunner(*drag, allowed) : drag->exec(allowed, Qt::CopyAction);
    dragging_ = false;
    // deleteLater keeps the drag alive until control returns to the event loop.
    drag->deleteLater();
    if (action != Qt::MoveAction)
        return;
    // The receiver moved the files: the rows that were dragged go, wherever they are now.
    for (const std::weak_ptr<ImageProp>& record : records)
        if (const std::shared_ptr<ImageProp> p = record.lock())
            m->DeleteRow(m->FindRow(p.get()));
}
