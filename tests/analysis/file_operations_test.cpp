// The list's report, copy and move commands through the main window, offscreen: the report's text on
// the clipboard and its question, copies and moves of the marked files in temporary folders with the
// messages they stop at, and the folder picker.
#include "analysis/command_ids.h"
#include "analysis/file_operations.h"
#include "analysis/image_list_model.h"
#include "engine/files/fits_file.h"
#include "tests/analysis/analysis_fixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Fixture over AnalysisTest: `feedback` takes the scripted answers that the window's dialogs pop
// (open files, folders, message buttons) and records the messages, folder-dialog titles and
// wait-cursor depth. `files` is a temporary folder.
class FileOperationsTest : public AnalysisTest {
protected:
    // The main window showing Image File and FWHM in pixels.
    std::unique_ptr<CBrellinDlg> StartWindow()
    {
        // The settings are written before Start() so the window reads them as it opens. "In
        // Arcseconds" 0 keeps FWHM in pixels, which is why a fwhm of 2.5 reports as "2.50px".
        Write("Columns", "9 3 ");
        Write("Sort By", "0");
        Write("In Arcseconds", "0");
        Write("SN Threshold", "5");
        return Start();
    }

    // Files in `folder` (made when missing); the list does not read them.
    std::vector<std::string> MakeFiles(const std::string& folder, std::initializer_list<const char*> names)
    {
        fs::create_directories(folder);
        std::vector<std::string> paths;
        for (const char* name : names) {
            // Each file holds "data of <name>", so a copy or move can be checked by its content.
            // The temporary stream closes at the end of the statement, before the list opens the
            // file.
            std::ofstream(folder + "/" + name) << "data of " << name;
            paths.push_back(folder + "/" + name);
        }
        return paths;
    }

    void Open(CBrellinDlg& dlg, const std::vector<std::string>& paths)
    {
        // The paths must be queued before ID_OPEN, because the command's file dialog takes the
        // next scripted answer.
        feedback.fileAnswers.push_back(paths);
        dlg.OnCommand(ID_OPEN);
    }

    static void SelectAll(CBrellinDlg& dlg)
    {
        // The selection is cleared first, so it ends up as exactly every row. Each row is marked
        // whole through its column 0 with the Rows flag.
        dlg.List()->clearSelection();
        for (int row = 0; row < dlg.Model()->rowCount(); ++row)
            dlg.List()->selectionModel()->select(dlg.Model()->index(row, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    static std::string ReadText(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    static std::string Clipboard() { return QGuiApplication::clipboard()->text().toStdString(); }
};

TEST_F(FileOperationsTest, ReportOfTheShownColumnsGoesToTheClipboard)
{
    auto dlg = StartWindow();
    Open(*dlg, MakeFiles(files.path(), {"a.fit"}));
    ImageProp* p = dlg->Model()->Prop(0);
    // Changing the record alone changes no cell text. needsRedraw plus RedrawColumns makes the row
    // show the new fwhm.
    p->fwhm = 2.5f;
    p->needsRedraw = 1;
    dlg->RedrawColumns(false, false);
    // Seeding the clipboard shows whether the command wrote it at all.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    dlg->OnCommand(ID_COPY_REPORT);
    // fwhm is set, so no row is unmeasured and the measure question is skipped.
    EXPECT_TRUE(feedback.messages.empty());  // every row measured: no question
    // Format: the shown column names first, then one line per row; every cell ends with a tab and
    // every line with CR LF.
    EXPECT_EQ(Clipboard(), "Image File\tFWHM\t\r\na.fit\t2.50px\t\r\n");
    EXPECT_EQ(dlg->timedMessage.Text(), "Report copied to clipboard");
    EXPECT_EQ(dlg->timedMessage.caption, QStringLiteral("Quarvex"));
    EXPECT_EQ(dlg->timedMessage.timeOut, 5000);

    // The hidden button runs the same report; an empty list does nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    dlg->OnCommand(IDC_REPORT);
    EXPECT_EQ(Clipboard(), "Image File\tFWHM\t\r\na.fit\t2.50px\t\r\n");
    // Once the only row is deleted, GetReport leaves the clipboard as it was.
    dlg->Model()->DeleteRow(0);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    GetReport(*dlg);
    EXPECT_EQ(Clipboard(), "before");
}

TEST_F(FileOperationsTest, UnmeasuredRowsAskFirstAndCancelChangesNothing)
{
    auto dlg = StartWindow();
    // The parameters are built in a lambda so `field` can stay const. The fixed seed makes the
    // star field the same on every run.
    const auto field = testsupport::MakeStarField([] {
        testsupport::StarFieldParams params;
        params.width = 256;
        params.height = 256;
        params.count = 30;
        params.seed = 7;
        return params;
    }());
    // SaveFITS returns 1 on success. The test needs a real image so that Yes below can measure it.
    ASSERT_EQ(SaveFITS(files.file("stars.fits"), field.image.get(), -1, nullptr), 1);
    Open(*dlg, {files.file("stars.fits")});
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    // Each answer is queued before its command. Cancel ends the command before the clipboard is
    // touched.
    feedback.answers.push_back(MsgAnswer::Cancel);
    dlg->OnCommand(ID_COPY_REPORT);
    ASSERT_EQ(feedback.messages.size(), 1u);
    EXPECT_EQ(feedback.messages[0].caption, "Quarvex Report");
    EXPECT_EQ(feedback.messages[0].text, "Would you like to measure all the images before producing the report?");
    EXPECT_EQ(feedback.messages[0].buttons, MsgButtons::YesNoCancel);
    EXPECT_EQ(feedback.messages[0].icon, MsgIcon::Question);
    EXPECT_EQ(Clipboard(), "before");

    // No skips measuring, so the FWHM cell stays empty: "stars.fits\t\t\r\n".
    feedback.answers.push_back(MsgAnswer::No);
    dlg->OnCommand(ID_COPY_REPORT);
    EXPECT_EQ(Clipboard(), "Image File\tFWHM\t\r\nstars.fits\t\t\r\n");

    // Yes measures first. The measured value is not fixed, so only the positive fwhm, the report's
    // start and its "px" ending are checked.
    feedback.answers.push_back(MsgAnswer::Yes);
    dlg->OnCommand(ID_COPY_REPORT);
    EXPECT_GT(dlg->Model()->Prop(0)->fwhm, 0);
    const std::string report = Clipboard();
    // rfind(prefix, 0) == 0 tests that the report starts with the prefix.
    EXPECT_EQ(report.rfind("Image File\tFWHM\t\r\nstars.fits\t", 0), 0u) << report;
    EXPECT_NE(report, "Image File\tFWHM\t\r\nstars.fits\t\t\r\n");
    EXPECT_EQ(report.substr(report.size() - 5), "px\t\r\n");
}

TEST_F(FileOperationsTest, CopyMarkedFilesAndSayHowMany)
{
    auto dlg = StartWindow();
    Open(*dlg, MakeFiles(files.file("imgs"), {"a.fit", "b.fit"}));
    SelectAll(*dlg);
    // Another case is another folder here.
    fs::create_directory(files.file("IMGS"));
    // "IMGS" is a different folder from "imgs" here, so the copy does not count as a copy onto the
    // sources.
    feedback.folderAnswers.push_back(files.file("IMGS"));
    dlg->OnCommand(ID_COPY_TO_FOLDER);
    ASSERT_EQ(feedback.folderDialogs.size(), 1u);
    EXPECT_EQ(feedback.folderDialogs[0], "Select Destination Folder for Copying");
    EXPECT_EQ(ReadText(files.file("IMGS/a.fit")), "data of a.fit");
    EXPECT_EQ(ReadText(files.file("IMGS/b.fit")), "data of b.fit");
    ASSERT_EQ(feedback.messages.size(), 1u);
    EXPECT_EQ(feedback.messages[0].caption, "Quarvex Copy");
    // The summary names the count and the folder with a separator appended, as GetDirName returns
    // it.
    EXPECT_EQ(feedback.messages[0].text, "Copied 2 files to " + files.file("IMGS") + "/");
    EXPECT_EQ(feedback.messages[0].icon, MsgIcon::Information);
    // Zero means every wait cursor raised during the copy was taken down again.
    EXPECT_EQ(feedback.waitCursorDepth, 0);
    // The rows still name the originals.
    EXPECT_EQ(dlg->Model()->Prop(0)->folder, files.file("imgs") + "/");

    // Cancel in the folder dialog: nothing happens.
    feedback.messages.clear();
    // No folder answer is queued, so the picker returns an empty name, which counts as cancel.
    // IDC_COPY is the button form of the copy command.
    dlg->OnCommand(IDC_COPY);
    EXPECT_TRUE(feedback.messages.empty());
}

TEST_F(FileOperationsTest, CopyStopsOnTopOfItselfAndAtAnExistingFile)
{
    auto dlg = StartWindow();
    const auto paths = MakeFiles(files.file("imgs"), {"a.fit", "b.fit"});
    Open(*dlg, paths);
    SelectAll(*dlg);
    // A symlink gives a third spelling of the source folder for the loop below.
    fs::create_directory_symlink(files.file("imgs"), files.file("alias"));
    // Plain, with "./" and a trailing slash, and through the symlink: each spelling must be
    // recognised as the sources' own folder.
    for (const std::string& folder : {files.file("imgs"), files.file("imgs/./"), files.file("alias")}) {
        feedback.messages.clear();
        feedback.folderAnswers.push_back(folder);
        dlg->OnCommand(ID_COPY_TO_FOLDER);
        ASSERT_EQ(feedback.messages.size(), 1u) << folder;
        EXPECT_EQ(feedback.messages[0].caption, "Quarvex");
        // Only one message is raised, naming the first marked file. The warning stops the copy,
        // and the source keeps its content.
        EXPECT_EQ(feedback.messages[0].text, "Cannot copy file on top of itself:" + paths[0]);
        EXPECT_EQ(feedback.messages[0].icon, MsgIcon::Warning);
        EXPECT_EQ(ReadText(paths[0]), "data of a.fit");
    }

    // b.fit is there already: a.fit is copied, b.fit stops the copy with the system's text.
    fs::create_directory(files.file("out"));
    // An existing b.fit in the destination, which the copy must not replace.
    std::ofstream(files.file("out/b.fit")) << "older b";
    feedback.messages.clear();
    feedback.folderAnswers.push_back(files.file("out/"));
    dlg->OnCommand(ID_COPY_TO_FOLDER);
    ASSERT_EQ(feedback.messages.size(), 1u);
    // The message joins the source, "To: " and the destination with CR LF, then the system's text
    // for EEXIST.
    EXPECT_EQ(feedback.messages[0].text,
              "Failed to copy file:" + paths[1] + "\r\nTo: " + files.file("out/b.fit") + "\r\nFile exists");
    // a.fit, earlier in the list, was already copied when b.fit stopped the copy, and the older
    // b.fit is untouched.
    EXPECT_EQ(ReadText(files.file("out/a.fit")), "data of a.fit");
    EXPECT_EQ(ReadText(files.file("out/b.fit")), "older b");
}

TEST_F(FileOperationsTest, MovedRowsFollowTheirFiles)
{
    auto dlg = StartWindow();
    const auto paths = MakeFiles(files.file("imgs"), {"a.fit", "b.fit", "c.fit"});
    Open(*dlg, paths);
    SelectAll(*dlg);
    fs::create_directory(files.file("out"));
    // c.fit already at the destination makes the third move fail.
    std::ofstream(files.file("out/c.fit")) << "older c";
    feedback.folderAnswers.push_back(files.file("out"));
    // The move uses its own picker title, checked on the last folder dialog.
    dlg->OnCommand(ID_MOVE_TO_FOLDER);
    EXPECT_EQ(feedback.folderDialogs.back(), "Select Destination Folder for Moving");
    ASSERT_EQ(feedback.messages.size(), 1u);
    EXPECT_EQ(feedback.messages[0].text,
              "Failed to move file:" + paths[2] + "\r\nTo: " + files.file("out/c.fit") + "\r\nFile exists");
    // a and b moved and their rows follow; c stays where it was.
    for (int row = 0; row < 2; ++row) {
        // Rows 0 and 1 are expected to be a and b, in the order the paths were opened, since the
        // loop compares them with paths[row].
        const ImageProp* p = dlg->Model()->Prop(row);
        EXPECT_EQ(p->folder, files.file("out") + "/");
        EXPECT_EQ(p->fullPath, files.file("out/") + p->fileName);
        // A move removes the original, unlike the copy.
        EXPECT_FALSE(fs::exists(paths[size_t(row)]));
        EXPECT_EQ(ReadText(p->fullPath), "data of " + p->fileName);
    }
    // The failed row keeps its old folder, and neither c.fit is changed.
    EXPECT_EQ(dlg->Model()->Prop(2)->folder, files.file("imgs") + "/");
    EXPECT_EQ(ReadText(files.file("out/c.fit")), "older c");
    EXPECT_EQ(ReadText(paths[2]), "data of c.fit");

    // Moving the moved rows back: the summary names the count.
    fs::remove(files.file("out/c.fit"));
    feedback.messages.clear();
    feedback.folderAnswers.push_back(files.file("imgs"));
    // Only row 0 is marked, so exactly one file moves back.
    dlg->List()->clearSelection();
    dlg->List()->selectionModel()->select(dlg->Model()->index(0, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    dlg->OnCommand(IDC_MOVE);
    ASSERT_EQ(feedback.messages.size(), 1u);
    EXPECT_EQ(feedback.messages[0].caption, "Quarvex Move");
    // The count is put into the text as it is, with no singular form ("1 files").
    EXPECT_EQ(feedback.messages[0].text, "Moved 1 files to " + files.file("imgs") + "/");
    // The row follows its file back to the first folder.
    EXPECT_EQ(dlg->Model()->Prop(0)->folder, files.file("imgs") + "/");
}

TEST_F(FileOperationsTest, CtrlCOnTheListCopiesTheMarkedFiles)
{
    auto dlg = StartWindow();
    // The window has to be shown and active, waiting up to 30 s, before a simulated key press
    // reaches the focused list.
    dlg->show();
    dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get(), 30000));
    Open(*dlg, MakeFiles(files.file("imgs"), {"a.fit"}));
    SelectAll(*dlg);
    dlg->List()->setFocus();
    fs::create_directory(files.file("out"));
    feedback.folderAnswers.push_back(files.file("out"));
    // On the list, Ctrl+C runs the file copy with its folder picker, not the report copy.
    QTest::keyClick(dlg->List(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_EQ(feedback.folderDialogs.size(), 1u);
    EXPECT_EQ(feedback.folderDialogs[0], "Select Destination Folder for Copying");
    EXPECT_TRUE(fs::exists(files.file("out/a.fit")));
}

TEST_F(FileOperationsTest, FolderPickerEndsTheFolderWithASeparator)
{
    // Three answers are scripted: a folder without a trailing separator, one with it, and an empty
    // one.
    feedback.folderAnswers = {"/data/frames", "/data/flats/", ""};
    // GetDirName appends a separator when the answer has none.
    EXPECT_EQ(GetDirName(nullptr, "/data", "Pick"), "/data/frames/");
    // An answer that already ends in a separator is returned unchanged.
    EXPECT_EQ(GetDirName(nullptr, "/data", "Pick"), "/data/flats/");
    // An empty answer stays empty, which callers treat as cancel.
    EXPECT_EQ(GetDirName(nullptr, "/data", "Pick"), "");
    EXPECT_EQ(GetDirName(nullptr, "/data", "Pick"), "");  // nothing scripted: cancelled
    // Each of the four calls opened a picker, including the one with no scripted answer.
    EXPECT_EQ(feedback.folderDialogs.size(), 4u);
    // ReportText gives every cell a trailing tab, even an empty one, and ends every line with CR
    // LF.
    EXPECT_EQ(ReportText({"A", "B"}, {{"1", ""}, {"", "2"}}), "A\tB\t\r\n1\t\t\r\n\t2\t\r\n");
}

}  // namespace
