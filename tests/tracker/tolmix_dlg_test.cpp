// Tolmix's main dialog: settings read and written, layout, the cycle on the monitor folder, the scale
// question and the settings dialog.
#include "engine/files/tiff_file.h"
#include "platform/desktop/command_table.h"
#include "platform/desktop/endpoint_adapter.h"
#include "tests/support/foreign_folder.h"
#include "tests/tracker/tracker_fixture.h"
#include "tracker/chart_ctrl.h"
#include "tracker/command_ids.h"
#include "tracker/m_edit.h"
#include "tracker/scale_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <fstream>

using namespace tracker;

namespace {

// atof reads the leading number and ignores a trailing unit such as " pix". Text with no number
// gives 0.
double Number(const std::string& text)
{
    return std::atof(text.c_str());
}

TEST_F(TrackerTest, FirstStartUsesTheDefaultsAndClosingWritesTheSettings)
{
    auto dlg = Start();
    EXPECT_EQ(Read("Fast Mode"), "1");  // written at once
    EXPECT_EQ(TheApp().fastMode, 1);
    EXPECT_EQ(dlg->starNumber, 1000);
    EXPECT_EQ(dlg->chartVisible, 0);
    EXPECT_FALSE(dlg->chart()->isVisibleTo(dlg.get()));
    EXPECT_EQ(dlg->showChartButton()->text(), ">>");
    EXPECT_LT(dlg->width(), 300);
    EXPECT_EQ(dlg->cameraSoftware, 0);
    EXPECT_TRUE(dlg->arcsecCheck()->isChecked());
    EXPECT_EQ(dlg->movingAverageSize, 3);
    EXPECT_EQ(dlg->chartMovingAverage, 1);
    // g_ChartPoints is a global, read after Start rather than from the dialog.
    EXPECT_EQ(g_ChartPoints, 50);
    EXPECT_EQ(dlg->valueLabel()->text(), "HFD:");
    // minWidth records the width of the dialog while the chart is hidden.
    EXPECT_EQ(dlg->minWidth, dlg->width());

    dlg->autoguiderCheck()->setChecked(true);
    dlg->OnDestroy();
    EXPECT_EQ(Read("Display Autoguider"), "1");
    EXPECT_EQ(Read("Camera Software"), "0");
    EXPECT_EQ(Read("Chart Data Points"), "50");
    EXPECT_EQ(Read("Moving Average Size"), "3");
    EXPECT_EQ(Read("Display Arcseconds"), "1");
    EXPECT_EQ(Read("Chart Visible"), "0");
    EXPECT_EQ(Read("Monitor Folder"), "");
    // Window Position is stored as left, top, left + width and top + height.
    const QRect g = dlg->geometry();
    EXPECT_EQ(Read("Window Position"), std::to_string(g.left()) + " " + std::to_string(g.top()) + " " +
                                           std::to_string(g.left() + g.width()) + " " +
                                           std::to_string(g.top() + g.height()));
    // Star Number is not among the keys written on closing.
    EXPECT_EQ(Read("Star Number"), "<absent>");
}

TEST_F(TrackerTest, StoredSettingsAreCheckedOnReading)
{
    struct Case {
        std::string name, value;
        std::function<int(const CTolmixDlg&)> field;
        int expected;
    };
    const auto starNumber = [](const CTolmixDlg& d) { return d.starNumber; };
    // Star Number is held within 10 to 1000000, so 5 and "abc" give 10 and 5000000 gives 1000000.
    // The other keys fall back to their defaults when refused: a moving average of 25, chart
    // points of 55 or 7, display option 9, chart type −1 and camera software 7.
    const Case cases[] = {
        {"Star Number", "5", starNumber, 10},
        {"Star Number", "abc", starNumber, 10},
        {"Star Number", "800", starNumber, 800},
        {"Star Number", "5000000", starNumber, 1000000},
        {"Moving Average Size", "25", [](const CTolmixDlg& d) { return d.movingAverageSize; }, 3},
        {"Moving Average Size", "20", [](const CTolmixDlg& d) { return d.movingAverageSize; }, 20},
        {"Chart Data Points", "55", [](const CTolmixDlg&) { return g_ChartPoints; }, 50},
        {"Chart Data Points", "7", [](const CTolmixDlg&) { return g_ChartPoints; }, 50},
        {"Chart Data Points", "5000", [](const CTolmixDlg&) { return g_ChartPoints; }, 5000},
        {"Display Option", "9", [](const CTolmixDlg& d) { return d.displayOption; }, 0},
        {"Display Option", "4", [](const CTolmixDlg& d) { return d.displayOption; }, 4},
        {"Chart Type", "-1", [](const CTolmixDlg& d) { return d.chartType; }, 0},
        {"Camera Software", "7", [](const CTolmixDlg& d) { return d.cameraSoftware; }, 0},
    };
    for (const Case& c : cases) {
        Profile(kProgramName).Remove(Profile::kSettings, c.name);
        // Fast Mode "0" is written each time because fast mode replaces the stored star number
        // with 1000.
        Write("Fast Mode", "0");
        Write(c.name, c.value);
        auto dlg = Start();
        EXPECT_EQ(c.field(*dlg), c.expected) << c.name << " " << c.value;
        // The history vector is sized to the chart points in effect, whether stored or defaulted.
        EXPECT_EQ(dlg->history.size(), size_t(g_ChartPoints));
        dlg.reset();
        Profile profile(kProgramName);
        // The key is removed and synced so that the next case starts from a profile without it.
        profile.Remove(Profile::kSettings, c.name);
        profile.Sync();
    }
}

TEST_F(TrackerTest, FastModeIsOnOnlyForTheTextOne)
{
    // Only "1" turns fast mode on. "yes" reads as off and is rewritten as "0", so the stored 800
    // applies. ID_FAST_MODE then turns fast mode on, forces 1000 and writes "1".
    Write("Fast Mode", "yes");
    Write("Star Number", "800");
    auto dlg = Start();
    EXPECT_EQ(TheApp().fastMode, 0);
    EXPECT_EQ(dlg->starNumber, 800);
    EXPECT_EQ(Read("Fast Mode"), "0");
    dlg->Commands().Run(ID_FAST_MODE);
    EXPECT_EQ(TheApp().fastMode, 1);
    EXPECT_EQ(dlg->starNumber, 1000);
    EXPECT_EQ(Read("Fast Mode"), "1");
}

TEST_F(TrackerTest, StoredWindowPositions)
{
    // Off the screen: ignored, and the chart starts hidden.
    Write("Window Position", "-3000 -3000 -2700 -2800");
    Write("Chart Visible", "1");
    auto dlg = Start();
    EXPECT_EQ(dlg->chartVisible, 0);
    EXPECT_GT(dlg->x(), -2000);
    dlg.reset();
    // Not four numbers: ignored.
    Write("Window Position", "10 20 300");
    Write("Chart Visible", "0");
    dlg = Start();
    EXPECT_NE(dlg->geometry().topLeft(), QPoint(10, 20));
    dlg.reset();
    Write("Window Position", "10 20 400 300");
    dlg = Start();
    // Four valid numbers give the geometry 10, 20 with width 400 − 10 = 390 and height 300 − 20 =
    // 280.
    EXPECT_EQ(dlg->geometry(), QRect(10, 20, 390, 280));
}

TEST_F(TrackerTest, LayoutFollowsTheClientSize)
{
    auto dlg = Start();
    dlg->chartVisible = 1;
    dlg->OnSize(500, 300);
    // With the chart visible, the FWHM button and the FWHM box both end at x = 191.
    EXPECT_EQ(dlg->chart()->geometry(), QRect(203, 0, 305, 300));
    EXPECT_EQ(dlg->getFwhmButton()->geometry().right() + 1, 195 - 4);
    EXPECT_EQ(dlg->fwhmBox()->geometry().right() + 1, 195 - 4);
    const int t = dlg->fwhmBox()->y();
    // The FWHM box and the value box are stacked with a gap of t above each and below the second.
    // That puts the chart button at 2H + 3t and the value box at H + 2t.
    const int H = (dlg->showChartButton()->y() - 3 * t) / 2;
    EXPECT_EQ(dlg->fwhmBox()->height(), H);
    EXPECT_EQ(dlg->valueBox()->geometry(), QRect(dlg->fwhmBox()->x(), H + 2 * t, dlg->fwhmBox()->width(), H));
    // The button and the check box both sit 12 pixels above the bottom of the client.
    EXPECT_EQ(dlg->getFwhmButton()->y(), 300 - dlg->getFwhmButton()->height() - 12);
    EXPECT_EQ(dlg->arcsecCheck()->y(), 300 - dlg->arcsecCheck()->height() - 12);

    // The value font is nine tenths of the boxes' height in a wide, low window and of a quarter of
    // their width in a narrow, tall one.
    dlg->chartVisible = 0;
    dlg->OnSize(1000, 200);
    int bw = dlg->fwhmBox()->width(), bh = dlg->fwhmBox()->height();
    ASSERT_LT(bh, bw / 4);
    EXPECT_EQ(dlg->ValueFontPixels(), bh * 9 / 10);
    dlg->OnSize(150, 600);
    bw = dlg->fwhmBox()->width();
    bh = dlg->fwhmBox()->height();
    ASSERT_LT(bw / 4, bh);
    // Integer division runs left to right: a quarter of the width first, then nine tenths of that.
    EXPECT_EQ(dlg->ValueFontPixels(), bw / 4 * 9 / 10);
    // A client too small for the boxes still gets a font of at least one pixel.
    dlg->OnSize(1, 1);
    EXPECT_GE(dlg->ValueFontPixels(), 1);
}

TEST_F(TrackerTest, ShowingTheChartWidensTheWindowAndMeasures)
{
    // Camera software 2 selects the monitor folder.
    Write("Camera Software", "2");
    Write("Monitor Folder", files.path() + "/");
    auto dlg = Start();
    dlg->fwhmText = "untouched";
    const int narrow = dlg->width();
    dlg->OnShowChart();
    EXPECT_EQ(dlg->chartVisible, 1);
    EXPECT_EQ(dlg->showChartButton()->text(), "<<");
    // Showing the chart widens the window to at least 2 × narrow + 118 and sets the minimum width
    // to 2 × minWidth + 120. Hiding it shrinks the window to 12 pixels past the chart button and
    // restores minWidth.
    EXPECT_GE(dlg->width(), 2 * narrow + 118);
    EXPECT_EQ(dlg->minimumWidth(), 2 * dlg->minWidth + 120);
    dlg->OnShowChart();
    EXPECT_EQ(dlg->chartVisible, 0);
    EXPECT_EQ(dlg->width(), dlg->showChartButton()->geometry().right() + 1 + 12);
    EXPECT_EQ(dlg->minimumWidth(), dlg->minWidth);
}

TEST_F(TrackerTest, MonitorFolderCyclesOnlyOnTheWatchersEventAndDeletesOnlyNewImages)
{
    const std::string folder = files.path() + "/";
    WriteStarFile(folder + "old.fits", 4.0);
    Write("Camera Software", "2");
    Write("Monitor Folder", folder);
    Write("Monitor Auto Delete", "1");
    Write("Display Arcseconds", "0");
    // With Display Arcseconds at 0, the value is shown in pixels.
    auto dlg = Start();
    ASSERT_TRUE(dlg->Watch().IsRunning());

    // Only event 2 starts a cycle. Measuring old.fits leaves the file in place, because it was in
    // the folder before the folder was chosen.
    dlg->OnCameraEvent(21, 0);  // the relay's event: ignored
    EXPECT_EQ(dlg->fwhmText, "");
    dlg->OnCameraEvent(2, 0);
    EXPECT_NEAR(Number(dlg->fwhmText), 4.0, 0.12) << dlg->fwhmText;
    EXPECT_EQ(dlg->fwhmText.substr(dlg->fwhmText.size() - 4), " pix");
    EXPECT_TRUE(std::filesystem::exists(folder + "old.fits"));  // there before the folder was chosen

    WriteStarFile(folder + "new.fits", 6.0);
    // new.fits is dated 5 seconds after old.fits so that it is the newer image. With Monitor Auto
    // Delete on, it is deleted after it is measured.
    std::filesystem::last_write_time(folder + "new.fits",
                                     std::filesystem::last_write_time(folder + "old.fits") + std::chrono::seconds(5));
    dlg->OnCameraEvent(2, 0);
    EXPECT_NEAR(Number(dlg->fwhmText), 6.0, 0.18) << dlg->fwhmText;
    EXPECT_FALSE(std::filesystem::exists(folder + "new.fits"));

    {
        // The block closes the stream before the file's time is set.
        std::ofstream(folder + "notes.txt") << "not an image";
    }
    // notes.txt is the newest file but not an image. The text keeps its value and the file is not
    // deleted.
    std::filesystem::last_write_time(folder + "notes.txt",
                                     std::filesystem::last_write_time(folder + "old.fits") + std::chrono::seconds(9));
    dlg->fwhmText = "kept";
    dlg->OnCameraEvent(2, 0);
    EXPECT_EQ(dlg->fwhmText, "kept");  // no image: the boxes stay
    EXPECT_TRUE(std::filesystem::exists(folder + "notes.txt"));

    // OnDestroy stops the folder watcher.
    dlg->OnDestroy();
    EXPECT_FALSE(dlg->Watch().IsRunning());
}

TEST_F(TrackerTest, TheScaleQuestionComesOnceAndAnEventDuringItGivesOneMoreCycle)
{
    const std::string folder = files.path() + "/";
    WriteStarFile(folder + "a.fits", 3.0);
    Write("Camera Software", "2");
    Write("Monitor Folder", folder);
    // A stored scale of "nan" is refused, so the first cycle asks for a scale.
    Write("Imager Pixel Scale", "nan");
    auto dlg = Start();

    // The question is answered No; meanwhile another event and a click arrive.
    struct Nested : RecordingFeedback {
        CTolmixDlg* dlg = nullptr;
        int waits = 0;
        // While the question is open, a second camera event and a Get FWHM command arrive. Both
        // count toward the one extra cycle, and neither asks a second question.
        MsgAnswer MessageBox(QWidget* parent, const std::string& caption, const std::string& text, MsgButtons b,
                             MsgIcon icon) override
        {
            dlg->OnCameraEvent(2, 0);
            dlg->Commands().Run(IDC_GET_FWHM);
            RecordingFeedback::MessageBox(parent, caption, text, b, icon);
            return MsgAnswer::No;
        }
        void SetWaitCursor(bool on) override { waits += on ? 1 : 0; }
    } nested;
    nested.dlg = dlg.get();
    SetFeedback(&nested);
    dlg->OnCameraEvent(2, 0);
    ASSERT_EQ(nested.messages.size(), 1u);
    EXPECT_EQ(nested.messages[0].caption, "Tolmix");
    EXPECT_EQ(nested.messages[0].buttons, MsgButtons::YesNoCancel);
    // The wait cursor is turned on twice: once for the cycle and once for the single extra cycle.
    // The No answer leaves the value in pixels.
    EXPECT_EQ(nested.waits, 2);  // the cycle and one more
    EXPECT_NEAR(Number(dlg->fwhmText), 3.0, 0.09);
    EXPECT_EQ(dlg->fwhmText.substr(dlg->fwhmText.size() - 4), " pix");
    dlg->OnGetFwhm();
    EXPECT_EQ(nested.messages.size(), 1u);
    // The fixture's feedback is restored because nested is a local object.
    SetFeedback(&feedback);
}

TEST_F(TrackerTest, AStoredScaleGivesArcseconds)
{
    const std::string folder = files.path() + "/";
    WriteStarFile(folder + "a.fits", 4.0);
    Write("Camera Software", "2");
    Write("Monitor Folder", folder);
    // A scale of 1.5 turns the 4-pixel star into 6.0 arcseconds without asking anything.
    Write("Imager Pixel Scale", "1.5");
    Write("Display Option", "1");
    auto dlg = Start();
    dlg->OnGetFwhm();
    EXPECT_NEAR(Number(dlg->fwhmText), 6.0, 0.18);
    EXPECT_EQ(dlg->fwhmText.substr(dlg->fwhmText.size() - 2), " \"");
    EXPECT_EQ(dlg->valueText.substr(dlg->valueText.size() - 2), " a");
    EXPECT_TRUE(feedback.messages.empty());
}

// A TIFF carries no scale: in arcseconds it takes the stored default scale, or asks once without
// one; it is never shown as if it had 1"/px.
TEST_F(TrackerTest, AnImageFileWithoutAScaleTakesTheDefaultOrAsks)
{
    const std::string folder = files.path() + "/";
    {
        testsupport::StarFieldParams params;
        params.width = 300;
        params.height = 240;
        params.stars.push_back({150.3, 119.8, 15000, 4.0});
        const auto field = testsupport::MakeStarField(params);
        // SaveTIFF returns 1 when it writes the file.
        ASSERT_EQ(1, SaveTIFF(folder + "a.tif", false, field.image.get()));
    }
    Write("Camera Software", "2");
    Write("Monitor Folder", folder);
    struct Case {
        const char* storedScale;
        double shown;
        const char* unit;
        size_t questions;
    } const cases[] = {{"2.5", 10.0, " \"", 0}, {"0", 4.0, " pix", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storedScale);
        Write("Imager Pixel Scale", c.storedScale);
        // scaleAsked is global, so it is cleared for each case, and the messages are cleared with
        // one No queued.
        tracker::scaleAsked = 0;
        feedback.messages.clear();
        feedback.answers = {MsgAnswer::No};
        auto dlg = Start();
        dlg->OnGetFwhm();
        dlg->OnGetFwhm();
        ASSERT_EQ(feedback.messages.size(), c.questions);
        if (c.questions) {
            EXPECT_EQ(feedback.messages[0].caption, "Tolmix");
            EXPECT_EQ(feedback.messages[0].buttons, MsgButtons::YesNoCancel);
        }
        EXPECT_NEAR(Number(dlg->fwhmText), c.shown, 0.03 * c.shown) << dlg->fwhmText;
        EXPECT_EQ(dlg->fwhmText.substr(dlg->fwhmText.size() - std::string(c.unit).size()), c.unit);
    }
}

TEST_F(TrackerTest, WithoutAnyCameraSoftwareTheBoxSaysNoImage)
{
    // Camera software defaults to 0. Without any camera software, the measurement writes "no
    // image" to both the text and the box and leaves the value empty.
    auto dlg = Start();
    dlg->OnGetFwhm();
    EXPECT_EQ(dlg->fwhmText, "no image");
    EXPECT_EQ(dlg->valueText, "");
    EXPECT_EQ(dlg->fwhmBox()->text(), "no image");
}

TEST_F(TrackerTest, SettingsDialog)
{
    // Opening shows the stored choice and the scales ("1" on first use, and for a stored value that
    // would be refused).
    Write("Camera Software", "1");
    // A stored guider scale of "inf" would be refused, so the dialog shows 1 instead.
    Write("Guider Pixel Scale", "inf");
    CScaleDlg dlg;
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.CameraBox()->currentIndex(), 1);
    EXPECT_EQ(dlg.ImagerEdit()->text(), "1");
    EXPECT_EQ(dlg.GuiderEdit()->text(), "1");

    // A refused scale: one message, the dialog stays open, nothing is written.
    dlg.ImagerEdit()->setText("150");
    dlg.OnOK();
    EXPECT_EQ(feedback.messages.size(), 1u);
    EXPECT_EQ(dlg.result(), 0);
    EXPECT_EQ(Read("Imager Pixel Scale"), "<absent>");

    dlg.ImagerEdit()->setText("2.5");
    dlg.GuiderEdit()->setText("0");
    dlg.OnOK();
    EXPECT_EQ(dlg.result(), int(QDialog::Accepted));
    // Accepted scales are written with six decimals.
    EXPECT_EQ(Read("Imager Pixel Scale"), "2.500000");
    EXPECT_EQ(Read("Guider Pixel Scale"), "0.000000");
    EXPECT_EQ(Read("Camera Software"), "1");

    // Generic: a folder, then Cancel to the delete question keeps folder and flag.
    CScaleDlg generic;
    generic.monitorFolder = "/old/";
    feedback.folderAnswers.push_back("/images/night1");
    feedback.answers.push_back(MsgAnswer::Cancel);
    generic.CameraBox()->setCurrentIndex(2);
    EXPECT_EQ(generic.monitorFolder, "/old/");
    EXPECT_EQ(feedback.folderDialogs.back(), "Select Folder For Real-Time Images");
    EXPECT_EQ(feedback.messages.back().caption, "Quarvex");
    generic.CameraBox()->setCurrentIndex(0);
    feedback.folderAnswers.push_back("/images/night1");
    feedback.answers.push_back(MsgAnswer::Yes);
    generic.CameraBox()->setCurrentIndex(2);
    EXPECT_EQ(generic.monitorFolder, "/images/night1/");
    EXPECT_EQ(generic.monitorAutoDelete, 1);
}

}  // namespace

// A desktop folder owned by another user stops the endpoint from registering and gives one warning
// with UnfindableWindowText. A second Start adds no message. The report is reset before and after
// the test so that other tests can report again.
TEST_F(TrackerTest, ARefusedWindowFolderIsToldOnceWithWhatToDo)
{
    const std::string foreign = testsupport::ForeignFolder(files);
    ASSERT_FALSE(foreign.empty());
    testsupport::DesktopFolderOverride folder(foreign);
    ResetUnfindableReportForTests();
    auto dlg = Start();
    ASSERT_FALSE(dlg->Endpoint()->IsRegistered());
    ASSERT_EQ(feedback.messages.size(), 1u);
    EXPECT_EQ(feedback.messages[0].caption, "Tolmix");
    EXPECT_EQ(feedback.messages[0].icon, MsgIcon::Warning);
    EXPECT_EQ(feedback.messages[0].text, UnfindableWindowText(dlg->Endpoint()->ErrorText()).toStdString());
    EXPECT_NE(feedback.messages[0].text.find("belongs to another user"), std::string::npos);
    auto second = Start();
    EXPECT_EQ(feedback.messages.size(), 1u);
    ResetUnfindableReportForTests();
}
