// Files dragged onto the main window's list, and its rows dragged out as files.
#include "analysis/app_context.h"
#include "analysis/command_ids.h"
#include "analysis/drag_drop.h"
#include "analysis/image_list_model.h"
#include "platform/desktop/window_messages.h"
#include "tests/analysis/analysis_fixture.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace {

// Writes a one-byte file, creating it or truncating it. Drops of missing files are refused, so
// each path a test drops must first exist.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// Counts the WM_FILES_DROPPED messages the main window gets.
class DropCounter : public QObject {
public:
    // Tests set it back to 0 just before the step they measure, so opening files beforehand does
    // not count.
    int count = 0;

protected:
    // Returning false lets the message go on to the window, so counting never changes what the
    // window does.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (const WindowMessageEvent* m = AsWindowMessage(event); m && m->message == WM_FILES_DROPPED)
            ++count;
        return false;
    }
};

class DragDropTest : public AnalysisTest {
protected:
    void TearDown() override
    {
        // Tests install runners that capture their locals by reference, so the runner is cleared
        // here before those locals are gone and before the base fixture tears down.
        SetDragRunner(nullptr);
        AnalysisTest::TearDown();
    }

    // `drops` is a fixture member and the test body owns the returned window, so the filter
    // outlives the window it watches.
    std::unique_ptr<CBrellinDlg> StartCounted()
    {
        auto dlg = Start();
        dlg->installEventFilter(&drops);
        return dlg;
    }

    // A drop of `data` on the list, as the desktop delivers it: the drop reaches the list only
    // when it took the drag's entry. Returns the action the drop ended with.
    static Qt::DropAction DropOn(CBrellinDlg& dlg, const QMimeData& data)
    {
        // Item views get drag and drop events on their viewport, not on the view itself, so both
        // events go there.
        QWidget* viewport = dlg.List()->viewport();
        const QPoint at(10, 10);
        // Both copy and move are offered, so the action the drop returns shows which one the list
        // chose.
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        // A desktop only delivers the drop when the enter event was accepted; without this check a
        // refused drag would still reach the list's drop handler.
        if (!enter.isAccepted())
            return Qt::IgnoreAction;
        QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        // A refused drop and an ignored action both come back as IgnoreAction.
        return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    }
    static void DropUrls(CBrellinDlg& dlg, const QList<QUrl>& urls)
    {
        QMimeData data;
        data.setUrls(urls);
        // The action is discarded; callers check the rows and the drop counter instead.
        DropOn(dlg, data);
    }
    static QUrl FileUrl(const std::string& path) { return QUrl::fromLocalFile(QString::fromStdString(path)); }

    // Full paths in model row order, top row first, so comparisons also check where new rows went.
    static std::vector<std::string> Paths(const CBrellinDlg& dlg)
    {
        std::vector<std::string> paths;
        for (int row = 0; row < dlg.Model()->rowCount(); ++row)
            paths.push_back(dlg.Model()->Prop(row)->fullPath);
        return paths;
    }
    // Reaches the drop-target list's own members (BeginDrag, AddFile, OnDropFiles); the cast is
    // unchecked and relies on List() being that class.
    static CDropTargetListCtrl& ListOf(CBrellinDlg& dlg) { return *static_cast<CDropTargetListCtrl*>(dlg.List()); }

    DropCounter drops;
};

}  // namespace

// Each dropped file goes on top in turn, so a, b, c end up as c, b, a above old.fit, and c.fit is
// also the newest recent file.
TEST_F(DragDropTest, ThreeDroppedFilesBecomeTopRowsInReverseOrderWithOneRedraw)
{
    for (const char* name : {"old.fit", "a.fit", "b.fit", "c.fit"})
        Touch(files.file(name));
    auto dlg = StartCounted();
    // Queued before ID_OPEN, which takes it as the chosen files; the assert that follows checks
    // the one row arrived.
    feedback.fileAnswers.push_back({files.file("old.fit")});
    dlg->OnCommand(ID_OPEN);
    ASSERT_EQ(dlg->Model()->rowCount(), 1);
    drops.count = 0;

    DropUrls(*dlg, {FileUrl(files.file("a.fit")), FileUrl(files.file("b.fit")), FileUrl(files.file("c.fit"))});

    EXPECT_EQ(Paths(*dlg), (std::vector<std::string>{files.file("c.fit"), files.file("b.fit"), files.file("a.fit"),
                                                      files.file("old.fit")}));
    // One message for the whole drop of three files, not one per file.
    EXPECT_EQ(drops.count, 1);
    // The redraw filled the new rows' cells.
    EXPECT_EQ(dlg->Model()->CellText(0, 0), QStringLiteral("c.fit"));
    EXPECT_EQ(TheAppContext().RecentFiles().front(), files.file("c.fit"));
}

// Files are told apart by folder and name: two files of one name in two folders are two rows, each
// with its own folder; dropping either again adds nothing.
TEST_F(DragDropTest, SameNameInTwoFoldersMakesTwoRows)
{
    ASSERT_EQ(0, mkdir(files.file("night1").c_str(), 0700));
    ASSERT_EQ(0, mkdir(files.file("night2").c_str(), 0700));
    const std::string first = files.file("night1/m31.fit"), second = files.file("night2/m31.fit");
    Touch(first);
    Touch(second);
    auto dlg = StartCounted();
    DropUrls(*dlg, {FileUrl(first), FileUrl(second)});
    ASSERT_EQ(Paths(*dlg), (std::vector<std::string>{second, first}));
    // The folder part keeps its trailing slash, so folder plus fileName gives the full path again.
    EXPECT_EQ(dlg->Model()->Prop(0)->folder, files.file("night2/"));
    EXPECT_EQ(dlg->Model()->Prop(1)->folder, files.file("night1/"));
    EXPECT_EQ(dlg->Model()->Prop(0)->fileName, "m31.fit");
    EXPECT_EQ(dlg->Model()->Prop(1)->fileName, "m31.fit");

    // Each file is dropped alone, so the second drop cannot be skipped just because it duplicates
    // something earlier in the same drop.
    DropUrls(*dlg, {FileUrl(first)});
    DropUrls(*dlg, {FileUrl(second)});
    EXPECT_EQ(Paths(*dlg), (std::vector<std::string>{second, first}));
}

TEST_F(DragDropTest, EachKindOfDroppedPath)
{
    const std::string dir = files.path();
    Touch(files.file("image.fit"));
    Touch(files.file("listed.fit"));
    Touch(files.file("other one.fit"));
    ASSERT_EQ(0, mkdir(files.file("folder").c_str(), 0700));
    // link2.fit points to link1, which points to image.fit, a chain of two links used after the
    // table.
    ASSERT_EQ(0, symlink(files.file("image.fit").c_str(), files.file("link1").c_str()));
    ASSERT_EQ(0, symlink(files.file("link1").c_str(), files.file("link2.fit").c_str()));
    // Exec would create `ran` if the file were run; URL names "other one.fit" with its space
    // percent-encoded, which the desktop case expects to be decoded.
    std::ofstream(files.file("shortcut.desktop")) << "[Desktop Entry]\nName=Frame\nType=Link\nExec=touch " << dir
                                                  << "/ran\nURL=file://" << dir << "/other%20one.fit\n";
    // Every name stays at most 200 characters, while the whole path is over 400 (200 + 1 + 194
    // plus the temp folder); the assert guards that.
    const std::string longFolder = files.file(std::string(200, 'd'));
    ASSERT_EQ(0, mkdir(longFolder.c_str(), 0700));
    const std::string longPath = longFolder + "/" + std::string(190, 'f') + ".fit";
    Touch(longPath);
    ASSERT_GT(longPath.size(), 400u);

    auto dlg = StartCounted();
    feedback.fileAnswers.push_back({files.file("listed.fit")});
    dlg->OnCommand(ID_OPEN);

    struct Case {
        const char* what;
        QUrl url;
        std::string newTopRow;  // "" for no new row
    };
    // Order matters: image.fit is added here first, so the link chain dropped later resolves to a
    // file that is already listed.
    const Case cases[] = {
        {"a file", FileUrl(files.file("image.fit")), files.file("image.fit")},
        {"a folder without images", FileUrl(files.file("folder")), ""},
        {"a missing file", FileUrl(files.file("missing.fit")), ""},
        {"an http URL", QUrl(QStringLiteral("http://example.org/image.fit")), ""},
        {"a file on another host", QUrl(QStringLiteral("file://server/share/image.fit")), ""},
        {"a path of over 400 characters", FileUrl(longPath), longPath},
        {"a desktop link file", FileUrl(files.file("shortcut.desktop")), files.file("other one.fit")},
    };
    // Every case, even one that adds nothing, must raise exactly one WM_FILES_DROPPED.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> before = Paths(*dlg);
        drops.count = 0;
        DropUrls(*dlg, {c.url});
        std::vector<std::string> expected = before;
        if (!c.newTopRow.empty())
            expected.insert(expected.begin(), c.newTopRow);
        EXPECT_EQ(Paths(*dlg), expected);
        EXPECT_EQ(drops.count, 1);
    }
    // The shortcut case only proves its target was added; this checks that its Exec line never
    // ran.
    EXPECT_NE(access(files.file("ran").c_str(), F_OK), 0) << "a dropped desktop file was run";

    // A chain of links to a listed image adds nothing; a listed file adds no row but becomes the
    // newest recent file.
    const size_t rows = Paths(*dlg).size();
    // Resolves through link1 to image.fit, which the first case added, so no row is added.
    DropUrls(*dlg, {FileUrl(files.file("link2.fit"))});
    DropUrls(*dlg, {FileUrl(files.file("listed.fit"))});
    EXPECT_EQ(Paths(*dlg).size(), rows);
    EXPECT_EQ(TheAppContext().RecentFiles().front(), files.file("listed.fit"));
    // Names are told apart as the file system tells them.
    Touch(files.file("LISTED.fit"));
    DropUrls(*dlg, {FileUrl(files.file("LISTED.fit"))});
    EXPECT_EQ(Paths(*dlg).front(), files.file("LISTED.fit"));
}

// The main window's list takes files only: a dropped folder, or a link to one, adds no row and
// leaves the recent-file list as it was, whatever the folder holds; the files dropped with it are
// added.
TEST_F(DragDropTest, ADroppedFolderAddsNothingAndLeavesTheRecentFiles)
{
    const std::string night = files.file("night");
    ASSERT_EQ(0, mkdir(night.c_str(), 0700));
    ASSERT_EQ(0, mkdir((night + "/darks").c_str(), 0700));
    for (const char* name : {"b.FIT", "a.fts", "c.cr2", "run.sh", "notes.txt", "darks/d.fit"})
        Touch(night + "/" + name);
    // `tonight` is a link to the folder, for the case of a link to a folder.
    ASSERT_EQ(0, symlink(night.c_str(), files.file("tonight").c_str()));
    Touch(files.file("e.fit"));
    auto dlg = StartCounted();
    std::vector<std::string> opened;
    // Eight opened files fill the recent list to a known size and content, so any change made by a
    // folder drop would show.
    for (int i = 0; i < 8; ++i) {
        opened.push_back(files.file("r" + std::to_string(i) + ".fit"));
        Touch(opened.back());
    }
    feedback.fileAnswers.push_back(opened);
    dlg->OnCommand(ID_OPEN);
    const std::vector<std::string> rows = Paths(*dlg), recent = TheAppContext().RecentFiles();
    ASSERT_EQ(recent.size(), 8u);

    // Both the folder and the link to it leave rows and recent files as they were, yet each still
    // raises one drop message.
    for (const std::string& folder : {night, files.file("tonight")}) {
        SCOPED_TRACE(folder);
        drops.count = 0;
        DropUrls(*dlg, {FileUrl(folder)});
        EXPECT_EQ(Paths(*dlg), rows);
        EXPECT_EQ(TheAppContext().RecentFiles(), recent);
        EXPECT_EQ(drops.count, 1);
    }
    // Dropped together with the folder, e.fit is still added on top; the recent list gets it as
    // its front and keeps eight entries.
    DropUrls(*dlg, {FileUrl(night), FileUrl(files.file("e.fit"))});
    std::vector<std::string> expected = rows;
    expected.insert(expected.begin(), files.file("e.fit"));
    EXPECT_EQ(Paths(*dlg), expected);
    EXPECT_EQ(TheAppContext().RecentFiles().front(), files.file("e.fit"));
    EXPECT_EQ(TheAppContext().RecentFiles().size(), 8u);
}

TEST_F(DragDropTest, ShortcutsAndTheDropMode)
{
    const std::string dir = files.path();
    Touch(files.file("image.fit"));
    ASSERT_EQ(0, symlink(files.file("image.fit").c_str(), files.file("a").c_str()));
    ASSERT_EQ(0, symlink(files.file("a").c_str(), files.file("b").c_str()));
    ASSERT_EQ(0, symlink(files.file("gone.fit").c_str(), files.file("dangling").c_str()));
    // Writes a shortcut file into the temp folder and returns its full path for the case table.
    auto desktop = [&](const std::string& name, const std::string& text) {
        std::ofstream(files.file(name)) << text;
        return files.file(name);
    };
    struct Case {
        const char* what;
        std::string path;
        std::string target;
    };
    // An empty target means ResolveShortcut found no shortcut. Only a Link under [Desktop Entry]
    // with a local file URL, in a .desktop file of at most 64 KiB, resolves. s4's Link sits in
    // another group, and s5 is over 70000 bytes.
    const Case cases[] = {
        {"a link to a link", files.file("b"), files.file("image.fit")},
        {"a link that leads nowhere", files.file("dangling"), ""},
        {"no shortcut", files.file("image.fit"), ""},
        {"empty", "", ""},
        {"a link file with spaces around its keys",
         desktop("s1.desktop", "# comment\n[Desktop Entry]\n Type = Link \nURL = file://localhost" + dir + "/image.fit\n"),
         files.file("image.fit")},
        {"an application, whatever its URL",
         desktop("s2.desktop", "[Desktop Entry]\nType=Application\nExec=rm -rf " + dir + "\nURL=file://" + dir + "/image.fit\n"),
         ""},
        {"a web link", desktop("s3.desktop", "[Desktop Entry]\nType=Link\nURL=https://example.org/a.fit\n"), ""},
        {"a link outside the entry group",
         desktop("s4.desktop", "[Desktop Action x]\nType=Link\nURL=file://" + dir + "/image.fit\n[Desktop Entry]\nType=Link\n"), ""},
        {"a link file larger than 64 KiB",
         desktop("s5.desktop", "[Desktop Entry]\nType=Link\nURL=file://" + dir + "/image.fit\n#" + std::string(70000, 'x') + "\n"),
         ""},
        {"a link file without the .desktop ending",
         desktop("s6.txt", "[Desktop Entry]\nType=Link\nURL=file://" + dir + "/image.fit\n"), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolveShortcut(c.path), c.target) << c.what;

    // A standalone list, outside any window, so only its drop mode decides what it accepts.
    CDropTargetListCtrl list;
    ASSERT_EQ(0, mkdir(files.file("folder").c_str(), 0700));
    Touch(files.file("image.TIF"));
    struct Mode {
        int flags;
        const char* extension;
        std::string path;
        bool accepted;
        int kind;
    };
    // The last two rows show the extension test ignores case (.tif matches image.TIF) and that the
    // kind is still reported as a file when the extension refuses it.
    const Mode modes[] = {
        {kDropAcceptFiles, "", files.file("image.fit"), true, kDropKindFile},
        {kDropAcceptFiles, "", files.file("folder"), false, 0},
        {kDropAcceptFiles, "", files.file("gone.fit"), false, 0},
        {kDropAcceptFiles | kDropAcceptFolders, "", files.file("folder"), true, kDropKindFolder},
        {kDropAcceptFolders, "", files.file("image.fit"), false, 0},
        {kDropAcceptFiles | kDropRequireExtension, ".tif", files.file("image.TIF"), true, kDropKindFile},
        {kDropAcceptFiles | kDropRequireExtension, ".tif", files.file("image.fit"), false, kDropKindFile},
    };
    for (const Mode& m : modes) {
        // Each call replaces the previous flags and extension.
        ASSERT_TRUE(list.SetDropMode(m.flags, m.extension, nullptr));
        int kind = 0;
        EXPECT_EQ(list.AcceptDropPath(m.path, &kind), m.accepted) << m.path << " " << m.flags;
        EXPECT_EQ(kind, m.kind) << m.path << " " << m.flags;
    }
    // Callback mode needs its callback; with one, accepted paths go to it and add no row.
    EXPECT_FALSE(list.SetDropMode(kDropAcceptFiles | kDropCallbackMode, "", nullptr));
    // The failed call kept the flags of the last successful one, the final row of the table.
    EXPECT_EQ(list.DropFlags(), kDropAcceptFiles | kDropRequireExtension);
    std::vector<std::string> called;
    ASSERT_TRUE(list.SetDropMode(kDropAcceptFiles | kDropCallbackMode, "",
                                 [&](const std::string& path) { called.push_back(path); }));
    // b resolves through a to image.fit, which goes to the callback; the folder is refused because
    // only files are accepted.
    list.OnDropFiles({files.file("b"), files.file("folder")});
    EXPECT_EQ(called, std::vector<std::string>{files.file("image.fit")});
}

TEST_F(DragDropTest, SelectedRowsDragOutAsFileUrlsAndAMoveRemovesExactlyThem)
{
    // One name holds a space and one holds two UTF-8 bytes, so the test checks each is
    // percent-encoded in the URL.
    for (const char* name : {"a b.fit", "\xC3\xA9.fit", "gone.fit", "d.fit"})
        Touch(files.file(name));
    auto dlg = StartCounted();
    feedback.fileAnswers.push_back(
        {files.file("a b.fit"), files.file("\xC3\xA9.fit"), files.file("gone.fit"), files.file("d.fit")});
    dlg->OnCommand(ID_OPEN);
    ASSERT_EQ(dlg->Model()->rowCount(), 4);
    // The row stays but its file is gone, so the drag must leave it out of what it offers.
    unlink(files.file("gone.fit").c_str());
    // Selects whole rows for every file except `name`, clearing any earlier selection first.
    auto selectAllBut = [&](const std::string& name) {
        dlg->List()->clearSelection();
        for (int row = 0; row < dlg->Model()->rowCount(); ++row)
            if (dlg->Model()->Prop(row)->fileName != name)
                dlg->List()->selectionModel()->select(dlg->Model()->index(row, 0),
                                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    selectAllBut("d.fit");

    // What the drag offers: the existing files among the selected rows, as file URLs in list order.
    std::string offered;
    Qt::DropActions allowed;
    // Stands in for running the drag: it records the offer and answers Copy, which must leave
    // every row in place.
    SetDragRunner([&](QDrag& drag, Qt::DropActions actions) {
        offered = drag.mimeData()->data(QStringLiteral("text/uri-list")).toStdString();
        allowed = actions;
        return Qt::CopyAction;
    });
    ListOf(*dlg).BeginDrag();
    const std::string dirUrl = "file://" + files.path();
    std::string expected;
    // Built in row order, since ID_OPEN may not keep the order it was given. text/uri-list lines
    // end in CRLF, and only the two existing selected files appear.
    for (const std::string& path : Paths(*dlg))
        if (path == files.file("a b.fit"))
            expected += dirUrl + "/a%20b.fit\r\n";
        else if (path == files.file("\xC3\xA9.fit"))
            expected += dirUrl + "/%C3%A9.fit\r\n";
    EXPECT_EQ(offered, expected);
    EXPECT_EQ(allowed, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
    EXPECT_EQ(dlg->Model()->rowCount(), 4);  // a copy leaves the rows

    // Dropped on its own list, even with Shift (a move): the list refuses it, nothing changes.
    Qt::DropAction onSelf = Qt::MoveAction;
    // Feeds the drag's own data back onto its own list, as if dropped there.
    SetDragRunner([&](QDrag& drag, Qt::DropActions) {
        onSelf = DropOn(*dlg, *drag.mimeData());
        return onSelf;
    });
    drops.count = 0;
    ListOf(*dlg).BeginDrag();
    EXPECT_EQ(onSelf, Qt::IgnoreAction);
    EXPECT_EQ(dlg->Model()->rowCount(), 4);
    // A refused drop never reaches the window, so no drop message is raised.
    EXPECT_EQ(drops.count, 0);
    // The drop the list takes from elsewhere is a copy, whatever was offered.
    QMimeData fromElsewhere;
    fromElsewhere.setUrls({FileUrl(files.file("d.fit"))});
    // From elsewhere, with both copy and move offered, the list answers with a copy.
    EXPECT_EQ(DropOn(*dlg, fromElsewhere), Qt::CopyAction);

    // Moved by another program while the list changed under the drag (a new top row, the selection
    // moved to it): exactly the dragged rows go.
    Touch(files.file("new.fit"));
    // During the drag a new top row appears and the selection changes. The move must remove the
    // rows offered when the drag began (a b.fit and the UTF-8 name), not the new selection, and
    // must keep gone.fit, which was never offered.
    SetDragRunner([&](QDrag&, Qt::DropActions) {
        ListOf(*dlg).AddFile(files.file("new.fit"));
        selectAllBut("a b.fit");
        return Qt::MoveAction;
    });
    ListOf(*dlg).BeginDrag();
    std::vector<std::string> left = Paths(*dlg);
    // Sorted because the new row's position is not what this step checks.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{files.file("d.fit"), files.file("gone.fit"), files.file("new.fit")}));
}

TEST_F(DragDropTest, PressingOnASelectedRowAndMovingStartsTheDrag)
{
    Touch(files.file("a.fit"));
    auto dlg = Start();
    // Shown at a fixed size so the row has an on-screen rectangle for the mouse to hit.
    dlg->resize(900, 600);
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    feedback.fileAnswers.push_back({files.file("a.fit")});
    dlg->OnCommand(ID_OPEN);
    dlg->List()->selectRow(0);
    int started = 0;
    SetDragRunner([&](QDrag&, Qt::DropActions) {
        ++started;
        return Qt::IgnoreAction;
    });
    QWidget* viewport = dlg->List()->viewport();
    const QPoint at = dlg->List()->visualRect(dlg->Model()->index(0, 0)).center();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, at);
    // Moves out in steps of (5, 2), up to (50, 20), and stops once the drag starts, so a second
    // drag cannot begin.
    for (int step = 1; step <= 10 && !started; ++step)
        QTest::mouseMove(viewport, at + QPoint(step * 5, step * 2));
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at + QPoint(50, 20));
    EXPECT_EQ(started, 1);
}
