// Saves that fail, as the user meets them in the running program: the viewer's Save Image from its
// menu, the correction dialog's saves from its File menu and Create Flattener sent by another
// program. Each tells what failed and why in a "Quarvex Error" box, and the file that was there
// stays as it was.
#include "analysis/optics_commands.h"
#include "engine/analysis/star_coll.h"
#include "platform/desktop/messages.h"
#include "platform/desktop/window_messages.h"
#include "tests/analysis/running_program.h"
#include "tests/support/saved_file_checks.h"
#include "views/correct_dlg.h"
#include "views/image_view.h"
#include "views/viewer.h"

#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>

#include <functional>
#include <string>
#include <sys/stat.h>

namespace {

using testsupport::As;
using testsupport::RunAs;

struct FailedSave {
    const char* what;
    std::string path;
    As as;
    std::string text;  // the box's text
};

class SaveErrorsTest : public RunningProgramTest {
protected:
    // A folder of the ordinary user holding a write-protected file, a folder named like an image,
    // and a read-only folder with a writable file in it.
    void SetUp() override
    {
        RunningProgramTest::SetUp();
        ASSERT_EQ(0, ::chmod(files.path().c_str(), 0755));
        user = files.file("user");
        testsupport::MakeUserFolder(user, 0755);
        testsupport::MakeUserFolder(user + "/readonly", 0755);
        testsupport::MakeUserFile(user + "/protected.fit", kOld, 0444);
        testsupport::MakeUserFile(user + "/full.tif", kOld, 0644);
        testsupport::MakeUserFile(user + "/readonly/kept.fit", kOld, 0644);
        testsupport::MakeUserFile(user + "/readonly/kept.cff", kOld, 0644);
        ASSERT_EQ(0, ::mkdir((user + "/shots.tif").c_str(), 0755));
        ASSERT_EQ(0, ::chmod((user + "/readonly").c_str(), 0555));
    }
    void TearDown() override
    {
        ::chmod((user + "/readonly").c_str(), 0755);
        RunningProgramTest::TearDown();
    }

    // Saves through `choose` (which picks the menu item) for each case, answering the file dialog
    // with the case's path, and checks the one box shown and the file.
    void ExpectEach(const std::vector<FailedSave>& cases, const std::function<void()>& choose)
    {
        for (const FailedSave& c : cases) {
            SCOPED_TRACE(c.what);
            const std::string before = testsupport::Contents(c.path);
            feedback.messages.clear();
            feedback.fileAnswers.push_back({c.path});
            RunAs(c.as, [&] {
                choose();
                EXPECT_TRUE(WaitFor([&] { return !feedback.messages.empty(); }));
            });
            ASSERT_EQ(1u, feedback.messages.size());
            EXPECT_EQ("Quarvex Error", feedback.messages[0].caption);
            EXPECT_EQ(MsgIcon::Error, feedback.messages[0].icon);
            EXPECT_EQ(c.text, feedback.messages[0].text);
            EXPECT_TRUE(before == testsupport::Contents(c.path)) << "the file there was changed";
        }
    }

    // Opens and ticks a frame with enough stars for a flattener to be made from it.
    void OpenFlattenable(CBrellinDlg& main)
    {
        testsupport::StarFieldParams p;
        p.width = 800;
        p.height = 600;
        p.count = 250;
        p.seed = 40;
        p.fwhmModel = {4e-4, -3e-4, 0, 3.0, 2e-6, 3e-6};
        const std::string frame = files.file("field.fit");
        ASSERT_EQ(1, SaveFITS(frame, testsupport::MakeStarField(p).image.get(), -1, nullptr));
        feedback.fileAnswers.push_back({frame});
        main.OnCommand(ID_OPEN);
        main.Model()->SetChecked(0, true);
    }

    static constexpr const char* kOld = "old contents\n";
    std::string user;
};

}  // namespace

TEST_F(SaveErrorsTest, TheViewersSaveImageTellsWhyItFailed)
{
    const std::string protectedFile = user + "/protected.fit", missing = user + "/gone/frame.fit",
                      kept = user + "/readonly/kept.fit";
    const std::vector<FailedSave> cases = {
        {"write-protected file", protectedFile, As::User,
         "Critical error has occurred in: SaveFITS\ncheck\nCannot write " + protectedFile +
             ": the file is write-protected."},
        {"missing folder", missing, As::Anyone,
         "Critical error has occurred in: SaveFITS\ncreate\nCannot create " + missing + ": the folder " + user +
             "/gone does not exist."},
        {"writable file in a read-only folder", kept, As::User,
         "Critical error has occurred in: SaveFITS\ncreate\n" + kept +
             " was not replaced: its folder allows no new files (Permission denied). A file is saved over only by "
             "writing a complete new copy beside it, so that a failed save cannot damage it. The existing file "
             "was not changed."},
    };
    RunProgram([&](CBrellinDlg& main) {
        OpenFrames(main, 1);
        main.Model()->SetChecked(0, true);
        testsupport::PressKey(main.List(), Qt::Key_Return, Qt::ControlModifier);
        ASSERT_TRUE(WaitFor([] { return OpenWindows<CViewer>().size() == 1; }));
        CViewer* viewer = OpenWindows<CViewer>()[0];
        ExpectEach(cases, [&] {
            testsupport::ChooseContextMenuItem(viewer->view->viewport(), QStringLiteral("Save Image...."));
        });
        EXPECT_TRUE(testsupport::PressCloseBox(viewer));
    });
}

TEST_F(SaveErrorsTest, TheCorrectionDialogsSavesTellWhyTheyFailed)
{
    const std::string folder = user + "/shots.tif", full = user + "/full.tif", protectedFile = user + "/protected.fit",
                      cff = user + "/readonly/kept.cff";
    const std::vector<FailedSave> images = {
        {"TIFF onto a folder", folder, As::Anyone,
         "Critical error has occurred in: SaveTIFF\ncheck\n" + folder + " is a folder."},
        {"TIFF on a full disk", full, As::FullDisk,
         "Critical error has occurred in: SaveTIFF\nwrite\nCannot write " + full +
             ": File too large. The existing file was not changed."},
        {"FITS over a write-protected file", protectedFile, As::User,
         "Critical error has occurred in: SaveFITS\ncheck\nCannot write " + protectedFile +
             ": the file is write-protected."},
    };
    const std::vector<FailedSave> flatteners = {
        {"flattener over a file in a read-only folder", cff, As::User,
         "Critical error has occurred in: StarColl::SaveFlattener\ncreate\n" + cff +
             " was not replaced: its folder allows no new files (Permission denied). A file is saved over only by "
             "writing a complete new copy beside it, so that a failed save cannot damage it. The existing file "
             "was not changed."},
    };
    RunProgram([&](CBrellinDlg& main) {
        OpenFlattenable(main);
        // The command reaches the main window as another program sends it.
        SendMessage(&main, WM_COMMAND, WParam(ID_FLATTEN_IMAGE), 0);
        CCorrectDlg* dialog = nullptr;
        ASSERT_TRUE(WaitFor([&] {
            for (CViewer* v : OpenWindows<CViewer>())
                for (auto* d : v->findChildren<CCorrectDlg*>())
                    dialog = d;
            return dialog && dialog->viewer->view->Image();
        }));
        ExpectEach(images, [&] { testsupport::ChooseMenuItem(dialog->menuBar, "File", "Save Image..."); });

        testsupport::ClickOn(dialog->generateButton);
        ASSERT_TRUE(WaitFor([&] { return dialog->flattenerName == "Generated Flattener"; }));
        ExpectEach(flatteners, [&] { testsupport::ChooseMenuItem(dialog->menuBar, "File", "Save Flattener..."); });
        EXPECT_EQ("Generated Flattener", dialog->flattenerNameEdit->text().toStdString());
        EXPECT_TRUE(testsupport::PressCloseBox(dialog->viewer));
    });
}

// Create Flattener from the main window: a save that fails is told, and the flattener stays current
// under its generated name, not under the name of a file that does not hold it.
TEST_F(SaveErrorsTest, ACreatedFlattenerWhoseSaveFailsIsToldAndKeepsItsGeneratedName)
{
    const std::string protectedFile = user + "/protected.cff";
    testsupport::MakeUserFile(protectedFile, kOld, 0444);
    const std::vector<FailedSave> cases = {
        {"write-protected file", protectedFile, As::User,
         "Critical error has occurred in: StarColl::SaveFlattener\ncheck\nCannot write " + protectedFile +
             ": the file is write-protected."},
    };
    RunProgram([&](CBrellinDlg& main) {
        OpenFlattenable(main);
        ExpectEach(cases, [&] { SendMessage(&main, WM_COMMAND, WParam(ID_CREATE_FIELD_FLATTENER), 0); });
        OpticsCommands* commands = OpticsCommandsOf(main);
        ASSERT_TRUE(commands && commands->currentFlattener);
        EXPECT_EQ("Generated Flattener", commands->currentFlattener->flattenerName);
    });
}
