// The correction dialog's term mask, header numbers and paths.
#include "views/correct_dlg.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace {

// Builds the 41-entry term mask for the flags with GetTermMask and returns the indices whose entry
// is zero, in ascending order, so a set of flags that clears nothing gives an empty vector; for
// example, flags with only tiltX off are expected to give {1}.
std::vector<int> Cleared(const CorrectionFlags& f)
{
    // 41 entries are read below, so GetTermMask has to fill all of them; anything it left
    // unwritten would be read as garbage.
    int mask[41];
    GetTermMask(f, mask);
    std::vector<int> out;
    for (int i = 0; i < 41; ++i)
        if (!mask[i])
            out.push_back(i);
    return out;
}

// Each box switched off on its own must clear exactly its own group of terms, and turning the mask
// back into flags with SetTermMask must give back the same flags.
TEST(CorrectionMaskTest, EachBoxClearsItsTermsAndTheBoxesComeBack)
{
    // Indices 9 to 40, the 32 entries that the higher-order box is expected to clear.
    std::vector<int> higher;
    for (int i = 9; i < 41; ++i)
        higher.push_back(i);
    struct Case {
        CorrectionFlags flags;
        std::vector<int> cleared;
    };
    // Default-constructed flags form the "all" case, whose cleared list is empty, so the defaults
    // are expected to have every box on.
    CorrectionFlags all, tx, ty, coma, astig, sph, high;
    tx.tiltX = false;
    ty.tiltY = false;
    coma.coma = false;
    astig.astigmatism = false;
    sph.spherical = false;
    high.higherOrder = false;
    // Coma clears two pairs (6, 7 and 17, 18) and astigmatism clears two pairs (4, 5 and 11, 12),
    // while each tilt clears a single entry.
    const Case cases[] = {{all, {}},         {tx, {1}},           {ty, {2}},    {coma, {6, 7, 17, 18}},
                          {astig, {4, 5, 11, 12}}, {sph, {8, 19}}, {high, higher}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.cleared, Cleared(c.flags));
        // The mask is rebuilt here, not reused from Cleared, so that SetTermMask reads exactly
        // what GetTermMask wrote for this case.
        int mask[41];
        GetTermMask(c.flags, mask);
        EXPECT_TRUE(SetTermMask(mask) == c.flags);
    }
    // Higher order off leaves terms 1 to 9 only, less the other unchecked groups.
    CorrectionFlags both = high;
    both.coma = false;
    int mask[41];
    GetTermMask(both, mask);
    EXPECT_EQ((std::vector<int>{1, 1, 1, 1, 1, 1, 0, 0, 1, 0}), std::vector<int>(mask, mask + 10));
}

// Header values must parse the same whatever the process's numeric locale.
TEST(CorrectionHeaderTest, NumbersFromHeaderLinesInTheCLocale)
{
    // The lowercase "focallen" is expected to match a search for "FOCALLEN", the text after the
    // slash in the XPIXSZ line is to be ignored, APTDIA has no value, and OBJECT's value is not a
    // number.
    const std::string lines[] = {"SIMPLE = T", "focallen = 1000", "XPIXSZ = 9.5 / microns", "APTDIA", "OBJECT = x"};
    // A locale with a decimal comma must not change what the header says.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // If this locale is not installed, setlocale returns null, leaves the locale as it was, and
    // the checks run in the current locale.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // The last argument scales the value: 1000 x 0.001 = 1.0, and 9.5 x 1e-6 = 9.5e-6 further
    // down.
    EXPECT_DOUBLE_EQ(1.0, GetHeaderValue(lines, 5, "FOCALLEN", 0.001));
    EXPECT_DOUBLE_EQ(9.5e-6, GetHeaderValue(lines, 5, "XPIXSZ", 1e-6));
    EXPECT_DOUBLE_EQ(-1, GetHeaderValue(lines, 5, "APTDIA", 0.001));  // no '='
    // A value that is not a number reads as 0, and 0 x 2 is still 0; a missing key or a missing
    // '=' gives -1 instead.
    EXPECT_DOUBLE_EQ(0, GetHeaderValue(lines, 5, "OBJECT", 2));
    // A count of 1 limits the search to the first line, so the FOCALLEN on the second line is
    // never reached.
    EXPECT_DOUBLE_EQ(-1, GetHeaderValue(lines, 1, "FOCALLEN", 0.001));
    EXPECT_DOUBLE_EQ(-1, GetHeaderValue(nullptr, 0, "FOCALLEN", 0.001));
    // The previous locale is restored so that later tests parse numbers as before.
    std::setlocale(LC_NUMERIC, previous.c_str());
}

// The extension test ignores case and needs the dot: a bare "tif" and a longer "tifx" both fail.
TEST(CorrectionPathTest, TiffPathsAndFlattenedTitles)
{
    for (const char* p : {"a.tiff", "b.TIF", "c.Tiff", "/x/y.tif"})
        EXPECT_TRUE(IsTiffPath(p)) << p;
    for (const char* p : {"a.fits", "b.fit", "tif", "a.tifx"})
        EXPECT_FALSE(IsTiffPath(p)) << p;
    // Only the text after the last dot is dropped, so "m31.v2" keeps its inner dot; a name with no
    // extension, as on the next line, simply gets the fixed suffix and ".fit".
    EXPECT_EQ("/d/m31.v2-qrvxFF.fit", FlattenedTitle("/d/m31.v2.fits"));
    EXPECT_EQ("/d/frame-qrvxFF.fit", FlattenedTitle("/d/frame"));
}

}  // namespace

// --- The dialog -------------------------------------------------------------------------------------

#include "analysis/brellin_app.h"
#include "engine/analysis/star_coll.h"
#include "engine/files/fits_file.h"
#include "engine/files/tiff_file.h"
#include "engine/image/c_number.h"
#include "engine/measure/engine_hooks.h"
#include "platform/desktop/command_table.h"
#include "platform/desktop/screen_metrics.h"
#include "platform/feedback/feedback.h"
#include "platform/profile/profile.h"
#include "tests/support/saved_file_checks.h"
#include "tests/support/star_field.h"
#include "views/image_view.h"
#include "views/viewer.h"
#include "views/workbench.h"

#include <fitsio.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Every test runs with fixed screen metrics, recording feedback and its own settings folder;
// TearDown cancels any viewer or workbench left open and flushes the deletes they queue.
class CorrectDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The metrics are installed before any window opens and removed at the very end of
        // TearDown.
        const ScreenMetrics m{1600, 1000, 23, 4, 1600, 977};
        SetScreenMetrics(&m);
        SetFeedback(&feedback);
        Profile::SetConfigFolder(config_.path());
    }
    void TearDown() override
    {
        // The hook is removed first: a hook set by a test can refer to that test's locals, which
        // no longer exist once the test body has ended.
        SetMessagePumpHook(nullptr);
        // OnCancel is called on every viewer and workbench still open, so windows a test leaves
        // behind, including ones made by commands, are closed.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* v = dynamic_cast<CViewer*>(w))
                v->OnCancel();
            if (auto* b = dynamic_cast<CWorkbench*>(w))
                b->OnCancel();
        }
        // No event loop runs between tests, so queued deletions are flushed here, before the
        // feedback and metrics they may still use are taken away.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetFeedback(nullptr);
        SetScreenMetrics(nullptr);
    }

    // 250 stars whose FWHM grows towards the corners: enough for a flattener.
    static ImagePtr Field(int channels = 1)
    {
        testsupport::StarFieldParams p;
        p.width = 800;
        p.height = 600;
        p.channels = channels;
        p.count = 250;
        // A fixed seed gives the same field every run, so thresholds such as more than 200
        // measured stars stay stable.
        p.seed = 40;
        p.fwhmModel = {4e-4, -3e-4, 0, 3.0, 2e-6, 3e-6};
        return testsupport::MakeStarField(p).image;
    }
    // Three stars: a flattener cannot be fitted to them.
    static ImagePtr FewStars()
    {
        testsupport::StarFieldParams p;
        p.width = 400;
        p.height = 300;
        // Three stars well apart: too few for a fit, so generating from this image is expected to
        // fail with the "not enough stars" message.
        p.stars = {{100, 100, 20000, 3}, {300, 200, 20000, 3}, {200, 150, 20000, 3}};
        return testsupport::MakeStarField(p).image;
    }

    // Opened as Flatten Image opens it: an empty viewer, then the dialog with the image.
    CCorrectDlg* Open(ImagePtr image, std::shared_ptr<StarColl> flattener = {},
                      std::vector<std::string> lines = {})
    {
        // The viewer is made first because the dialog is built around it; its title supplies the
        // default file name "m31-qrvxFF" that the save test expects.
        auto* v = new CViewer;
        v->title = "/data/m31-qrvxFF.fit";
        v->Create();
        v->show();
        // The test never deletes the dialog; the viewers are cancelled in TearDown.
        auto* c = new CCorrectDlg(v);
        c->image = std::move(image);
        c->snThreshold = 5;
        // The count is taken before the vector is moved, because the moved-from vector can no
        // longer be relied on for its size.
        c->headerLineCount = int(lines.size());
        c->headerLines = std::move(lines);
        // With a flattener, its name, the pointer and Use Flattener are set together, as when a
        // flattener is already chosen; without one, the dialog's own defaults stand.
        if (flattener) {
            c->flattenerName = flattener->flattenerName;
            c->flattener = std::move(flattener);
            c->useFlattener = true;
        }
        // Create comes after every field is set, and opening the dialog schedules the first
        // refresh, which the tests either wait for or stop with KillRefreshTimer.
        c->Create();
        c->show();
        return c;
    }

    // A flattener of the given size that moves pixels a little.
    static std::shared_ptr<StarColl> MadeFlattener(int w, int h)
    {
        // The centre is the middle of the chip, and term j gets 0.002 j for j from 1 to 19, so
        // term 10 is 0.02; the terms are small and make the corrected rows differ from the input.
        auto f = std::make_shared<StarColl>();
        f->width = w;
        f->height = h;
        f->centreX = w / 2;
        f->centreY = h / 2;
        f->termCount = 20;
        f->starCount = 100;
        f->pupilScale = 1.0 / w;
        for (int j = 1; j < 20; ++j)
            f->zernike[j] = 0.002 * j;
        f->flattenerCoeffs[3] = 3;
        f->flattenerName = "/data/f.cff";
        return f;
    }

    // Opens the FITS file, reads every header record, counts those whose 8-character keyword field
    // is "HISTORY ", checks the full text of each, and returns -1 if the file cannot be opened.
    static int HistoryCards(const std::string& path)
    {
        int status = 0, count = 0, keys = 0, more = 0;
        fitsfile* f = nullptr;
        fits_open_diskfile(&f, path.c_str(), READONLY, &status);
        EXPECT_EQ(0, status) << path;
        if (status)
            return -1;
        // cfitsio calls do nothing when status is already non-zero, so a failure here makes the
        // loop read nothing; keys then stays 0.
        fits_get_hdrspace(f, &keys, &more, &status);
        // FLEN_CARD holds one 80-character card plus its terminator, and the first 8 characters
        // are the keyword field.
        char card[FLEN_CARD];
        for (int n = 1; n <= keys; ++n) {
            fits_read_record(f, n, card, &status);
            if (std::string(card, 8) == "HISTORY ") {
                EXPECT_EQ("HISTORY Quarvex Field Flattener", std::string(card)) << path;
                ++count;
            }
        }
        fits_close_file(f, &status);
        return count;
    }

    RecordingFeedback feedback;
    testsupport::TempDir files;

private:
    testsupport::TempDir config_;
};

// The refresh is held while the slider is dragged and starts again when it is released; with Auto
// Update off, a release starts nothing.
TEST_F(CorrectDlgTest, TheSliderDragHoldsTheRefreshAndTheReleaseRefreshesOnlyWithAutoUpdate)
{
    CCorrectDlg* c = Open(FewStars());
    // The refresh timer runs for 600 ms, so no corrected image has reached the viewer yet.
    EXPECT_TRUE(c->RefreshPending());  // the first refresh follows the opening
    EXPECT_EQ(600, c->RefreshInterval());
    EXPECT_EQ(nullptr, c->viewer->view->Image());

    c->OnHScroll(5, 120);  // dragging
    EXPECT_FALSE(c->RefreshPending());
    EXPECT_EQ(120, c->power);
    EXPECT_EQ("120", c->powerEdit->text().toStdString());
    c->OnHScroll(8, 120);  // released
    EXPECT_TRUE(c->RefreshPending());
    EXPECT_EQ(600, c->RefreshInterval());
    // qWaitFor runs the event loop, which lets the 600 ms timer fire and the refresh put its image
    // in the viewer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return c->viewer->view->Image() != nullptr; }, 5000));
    EXPECT_EQ("Ready", c->statusEdit->text().toStdString());

    // Each click toggles Auto Update; the click further down turns it back on.
    c->autoUpdateCheck->click();  // Auto Update off
    EXPECT_FALSE(c->autoUpdate);
    c->OnHScroll(5, 50);
    c->OnHScroll(8, 50);
    EXPECT_FALSE(c->RefreshPending());
    EXPECT_EQ(50, c->power);

    // The keys step by one whichever key it is, and keep to 0 .. 200.
    struct Key {
        Qt::Key key;
        double power;
    };
    // From 50 every key moves the value by exactly one, so PageUp, End and Home do not jump by a
    // page or to either end: 51, 52, 51, 52, 51.
    const Key keys[] = {{Qt::Key_Right, 51}, {Qt::Key_PageUp, 52}, {Qt::Key_Left, 51}, {Qt::Key_End, 52},
                        {Qt::Key_Home, 51}};
    for (const Key& k : keys) {
        QTest::keyClick(c->powerSlider, k.key);
        EXPECT_EQ(k.power, c->power) << k.key;
        EXPECT_EQ(int(k.power), c->powerSlider->value()) << k.key;
    }
    // The edit is set to 200 between the two calls, and the power ends at 200, the top of the
    // range.
    c->OnHScroll(7, 0);
    c->powerEdit->setText("200");
    c->OnHScroll(1, 0);
    EXPECT_EQ(200, c->power);

    // Typing a power moves the slider; with Auto Update the refresh follows.
    c->autoUpdateCheck->click();
    // The edit is cleared first so that it holds exactly "75"; the slider follows the typed text.
    c->powerEdit->clear();
    QTest::keyClicks(c->powerEdit, "75");
    EXPECT_EQ(75, c->powerSlider->value());
    EXPECT_TRUE(c->RefreshPending());

    // The mouse on the slider's handle: pressing and moving holds the refresh, letting go starts it.
    QStyleOptionSlider opt;
    opt.initFrom(c->powerSlider);
    opt.orientation = Qt::Horizontal;
    opt.minimum = 0;
    opt.maximum = 200;
    opt.sliderPosition = opt.sliderValue = 75;
    opt.tickPosition = c->powerSlider->tickPosition();
    opt.tickInterval = 10;
    opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    const QPoint handle =
        c->powerSlider->style()
            ->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, c->powerSlider)
            .center();
    QTest::mousePress(c->powerSlider, Qt::LeftButton, Qt::NoModifier, handle);
    // A 30-pixel move to the right raises the power above 75 and keeps the slider and the power
    // equal, while the refresh stays held.
    QTest::mouseMove(c->powerSlider, handle + QPoint(30, 0));
    EXPECT_FALSE(c->RefreshPending());
    EXPECT_LT(75, c->power);
    EXPECT_EQ(c->powerSlider->value(), int(c->power));
    QTest::mouseRelease(c->powerSlider, Qt::LeftButton, Qt::NoModifier, handle + QPoint(30, 0));
    EXPECT_TRUE(c->RefreshPending());
    EXPECT_EQ(600, c->RefreshInterval());

    // A half-typed entry neither stops the slider nor brings up a message.
    QTest::keyClicks(c->powerEdit, "x");
    c->OnHScroll(5, 40);
    EXPECT_EQ(40, c->power);
    EXPECT_EQ("40", c->powerEdit->text().toStdString());
    EXPECT_TRUE(feedback.messages.empty());
}

// FewStars is 400 x 300 while the flattener is 800 x 600, so this refresh is refused.
TEST_F(CorrectDlgTest, ARefreshShowsTheCorrectedImageMeasuredOrTellsOfAFlattenerOfAnotherSize)
{
    // Another size: the viewer keeps its picture and Use Flattener goes off.
    CCorrectDlg* c = Open(FewStars(), MadeFlattener(800, 600));
    c->OnRefresh();
    ASSERT_EQ(1u, feedback.messages.size());
    EXPECT_EQ("Flattener dimensions do not match image size.", feedback.messages[0].text);
    EXPECT_FALSE(c->useFlattener);
    EXPECT_FALSE(c->useFlattenerButton->isChecked());
    EXPECT_EQ(nullptr, c->viewer->view->Image());
    EXPECT_EQ("Ready", c->status);
    // After the refused refresh, both the dialog and the viewer are enabled, so the user can go
    // on.
    EXPECT_TRUE(c->isEnabled());
    EXPECT_TRUE(c->viewer->isEnabled());

    // The flattener of the image's size, measured.
    feedback.messages.clear();
    CCorrectDlg* d = Open(Field(), MadeFlattener(800, 600));
    // The row's scale is passed on to the viewer as it is; 1.5 is checked below.
    d->row.scale = 1.5;
    d->OnRefresh();
    EXPECT_TRUE(feedback.messages.empty());
    const ImageHeader* shown = d->viewer->view->Image();
    ASSERT_NE(nullptr, shown);
    EXPECT_EQ(800, shown->width);
    EXPECT_EQ(10, d->viewer->kind);
    EXPECT_TRUE(d->viewer->showStats);
    EXPECT_GT(d->viewer->starCount, 200);
    EXPECT_EQ(1.5, d->viewer->scale);
    // Row 300 holds 800 16-bit pixels, which is 1600 bytes; a difference shows that the flattener
    // changed the pixels.
    EXPECT_NE(0, std::memcmp(Row16(shown, 300), Row16(d->image.get(), 300), 800 * 2)) << "corrected";
    // A depth of 0 means every wait cursor taken during the refresh was given back.
    EXPECT_EQ(0, feedback.waitCursorDepth);

    // Without the flattener and without measuring: the image itself, no statistics.
    d->useFlattenerButton->click();
    d->autoMeasureCheck->click();
    d->OnRefresh();
    shown = d->viewer->view->Image();
    ASSERT_NE(nullptr, shown);
    EXPECT_EQ(0, std::memcmp(Row16(shown, 300), Row16(d->image.get(), 300), 800 * 2));
    EXPECT_FALSE(d->viewer->showStats);
}

// The power typed in percent and the aberration boxes reach the picture: 40 typed is a factor 0.4,
// and with Coma and Higher order off only terms 1 .. 6 and 9 act (mask entries 0 .. 5 and 8). The
// flattener's centre lies off the middle of the chip.
TEST_F(CorrectDlgTest, TheTypedPowerAndTheBoxesLeftOnMakeThePicture)
{
    // The centre is set away from the middle and every term flag is set beforehand, so only values
    // written by the dialog can make the checks below pass.
    auto flattener = MadeFlattener(800, 600);
    flattener->centreX = 310.5;
    flattener->centreY = 377.25;
    std::fill(std::begin(flattener->termFlags), std::end(flattener->termFlags), 1);
    CCorrectDlg* d = Open(Field(), flattener);
    ASSERT_TRUE(d->comaCheck->isChecked());
    ASSERT_TRUE(d->higherOrderCheck->isChecked());
    // Measuring is switched off so that the refresh only corrects the image.
    if (d->autoMeasureCheck->isChecked())
        d->autoMeasureCheck->click();
    d->powerEdit->clear();
    // 40 % typed must reach ApplyFlattener as a factor of 0.4.
    QTest::keyClicks(d->powerEdit, "40");
    d->comaCheck->click();
    d->higherOrderCheck->click();
    d->OnRefresh();

    int mask[41];
    std::fill(std::begin(mask), std::end(mask), 0);
    for (int entry : {0, 1, 2, 3, 4, 5, 8})
        mask[entry] = 1;
    // The refresh writes the dialog's mask into the flattener's own term flags.
    EXPECT_EQ(std::vector<int>(flattener->termFlags, flattener->termFlags + 41), std::vector<int>(mask, mask + 41));
    // The reference picture is made with the same call, the same coefficients, the same factor and
    // the same mask, so every row must match byte for byte.
    ImagePtr expected(flattener->ApplyFlattener(d->image.get(), flattener->flattenerCoeffs, 0.4, false, mask, nullptr));
    const ImageHeader* shown = d->viewer->view->Image();
    ASSERT_NE(nullptr, shown);
    ASSERT_EQ(800, shown->width);
    // Counts the rows that differ anywhere; 0 means every one of the 600 rows matches.
    int differing = 0;
    for (int y = 0; y < 600; ++y)
        differing += std::memcmp(Row16(shown, y), Row16(expected.get(), y), 800 * 2) != 0;
    EXPECT_EQ(0, differing);
}

// Auto Measure hands the viewer the fitted optical axis: the chip centre moved by 30000 px per unit of
// the tilt terms, here (400 + 24, 300 - 27) of 800 x 600, far from where x and y swapped would put it.
TEST_F(CorrectDlgTest, AutoMeasureGivesTheViewerTheAxisOfTheCorrectedImage)
{
    testsupport::StarFieldParams p;
    p.width = 800;
    p.height = 600;
    p.count = 250;
    p.seed = 41;
    p.fwhmModel = {8e-4, -9e-4, 0, 3.0, 2e-6, 3e-6};
    CCorrectDlg* c = Open(testsupport::MakeStarField(p).image);
    c->row.scale = 1.5;
    // The refresh left pending by the opening is stopped, so the direct call below makes the only
    // picture.
    c->KillRefreshTimer();
    c->OnRefresh();
    ASSERT_NE(nullptr, c->viewer->view->Image());
    EXPECT_EQ(10, c->viewer->kind);
    EXPECT_EQ(1.5, c->viewer->scale);
    EXPECT_NEAR(424, c->viewer->axisX, 5);
    EXPECT_NEAR(273, c->viewer->axisY, 5);
}

// A loaded flattener brings its own power and terms: the dialog shows them and the picture is made
// with them (40 % and no coma here, where the dialog had 100 % and every term).
TEST_F(CorrectDlgTest, ALoadedFlattenerBringsItsPowerAndTermsToThePicture)
{
    auto saved = MadeFlattener(800, 600);
    saved->power = 40;
    std::fill(std::begin(saved->termFlags), std::end(saved->termFlags), 1);
    // These are the four entries that the coma box clears, so loading this flattener is expected
    // to untick Coma and leave the other boxes on.
    for (int entry : {6, 7, 17, 18})
        saved->termFlags[entry] = 0;
    const std::string cff = files.file("forty.cff");
    ASSERT_TRUE(saved->SaveFlattener(cff));

    CCorrectDlg* c = Open(Field());
    c->KillRefreshTimer();
    ASSERT_EQ(100, c->power);
    ASSERT_TRUE(c->comaCheck->isChecked());
    if (c->autoMeasureCheck->isChecked())
        c->autoMeasureCheck->click();
    // This is the answer the file dialog gives when the load command asks for a file.
    feedback.fileAnswers.push_back({cff});
    c->commands->Run(ID_LOAD_FLATTENER);
    ASSERT_TRUE(c->flattener);
    EXPECT_EQ(cff, c->flattenerNameEdit->text().toStdString());
    EXPECT_TRUE(c->useFlattenerButton->isChecked());
    EXPECT_EQ(40, c->power);
    EXPECT_EQ("40", c->powerEdit->text().toStdString());
    EXPECT_EQ(40, c->powerSlider->value());
    EXPECT_FALSE(c->comaCheck->isChecked());
    EXPECT_TRUE(c->sphericalCheck->isChecked());
    // Loading schedules a refresh; it is stopped before the direct call so that only one picture
    // is made.
    EXPECT_TRUE(c->RefreshPending());

    c->KillRefreshTimer();
    c->OnRefresh();
    // The reference uses the saved flattener's own term flags and 0.4, showing that the loaded
    // power and terms, not the dialog's earlier 100 % and full set of terms, made the picture.
    ImagePtr expected(
        saved->ApplyFlattener(c->image.get(), saved->flattenerCoeffs, 0.4, false, saved->termFlags, nullptr));
    const ImageHeader* shown = c->viewer->view->Image();
    ASSERT_NE(nullptr, shown);
    int differing = 0;
    for (int y = 0; y < 600; ++y)
        differing += std::memcmp(Row16(shown, y), Row16(expected.get(), y), 800 * 2) != 0;
    EXPECT_EQ(0, differing);
}

TEST_F(CorrectDlgTest, GeneratingTakesTheOpticsFromTheRowOrTheHeaderAndAFailedFitKeepsTheFlattener)
{
    struct Case {
        double rowFocal;
        std::vector<std::string> lines;
        double focalLength, pixelSize, aperture;
    };
    // With a row focal length of 0, the header gives FOCALLEN 1000 x 0.001 = 1.0, XPIXSZ 9 x 1e-6
    // and APTDIA 200 x 0.001 = 0.2; with no lines every value is -1; a row focal length of 800
    // wins over the header's 1000 and gives 0.8.
    const Case cases[] = {{0, {"FOCALLEN = 1000", "XPIXSZ = 9", "APTDIA = 200"}, 1.0, 9e-6, 0.2},
                          {0, {}, -1, -1, -1},
                          {800, {"FOCALLEN = 1000"}, 0.8, -1, -1}};
    for (const Case& k : cases) {
        CCorrectDlg* c = Open(Field(), {}, k.lines);
        c->row.focalLength = k.rowFocal;
        c->KillRefreshTimer();
        c->OnGenerate();
        ASSERT_TRUE(c->flattener) << k.focalLength;
        EXPECT_DOUBLE_EQ(k.focalLength, c->flattener->focalLength);
        EXPECT_DOUBLE_EQ(k.pixelSize, c->flattener->pixelSize);
        EXPECT_DOUBLE_EQ(k.aperture, c->flattener->aperture);
        EXPECT_EQ(800, c->flattener->width);
        EXPECT_EQ("Generated Flattener", c->flattenerNameEdit->text().toStdString());
        EXPECT_TRUE(c->useFlattenerButton->isChecked());
        EXPECT_EQ("Ready", c->status);
        EXPECT_TRUE(c->RefreshPending());
    }

    // Too few stars, or none: the flattener in use stays, and the user is told once.
    for (bool blank : {false, true}) {
        feedback.messages.clear();
        ImagePtr image = FewStars();
        if (blank)
            for (int y = 0; y < 300; ++y)
                std::fill(Row16(image.get(), y), Row16(image.get(), y) + 400, uint16_t(1000));
        auto previous = MadeFlattener(400, 300);
        CCorrectDlg* c = Open(std::move(image), previous);
        c->OnGenerate();
        // The very same shared object is still in use, not a copy of it.
        EXPECT_EQ(previous, c->flattener) << blank;
        ASSERT_EQ(1u, feedback.messages.size()) << blank;
        EXPECT_EQ("Image may not contain enough stars for a good fit", feedback.messages[0].text);
        EXPECT_EQ("Ready", c->status);
    }
}

// "Invert Focus" reaches the fit: of the two settings exactly one makes the second, reversed fit, so
// the flatteners generated from one image with the box off and on differ.
TEST_F(CorrectDlgTest, InvertFocusChangesTheGeneratedFlattener)
{
    CCorrectDlg* c = Open(Field());
    c->KillRefreshTimer();
    ASSERT_FALSE(c->invertFocusCheck->isChecked());
    c->OnGenerate();
    ASSERT_TRUE(c->flattener);
    // The first 20 coefficients of each fit are compared as a whole.
    const std::vector<double> plain(c->flattener->zernike, c->flattener->zernike + 20);
    c->invertFocusCheck->click();
    c->OnGenerate();
    ASSERT_TRUE(c->flattener);
    const std::vector<double> inverted(c->flattener->zernike, c->flattener->zernike + 20);
    EXPECT_NE(plain, inverted);
}

TEST_F(CorrectDlgTest, SavingWritesTiffInColourAsksBeforeGreyFitsAndAddsOneHistoryCardPerSave)
{
    // A colour field with a flattener of its size and two header lines; colour matters for the
    // FITS question below.
    CCorrectDlg* c = Open(Field(3), MadeFlattener(800, 600), {"SIMPLE = T", "OBJECT = 'M31'"});
    c->autoMeasureCheck->click();
    c->OnRefresh();
    ASSERT_NE(nullptr, c->viewer->view->Image());

    // Both a lowercase and an uppercase extension go to the TIFF writer, and the saved file keeps
    // all three channels.
    for (const char* name : {"a.tiff", "b.TIF"}) {
        const std::string path = files.file(name);
        feedback.fileAnswers.push_back({path});
        feedback.messages.clear();
        c->OnSaveImage();
        ASSERT_EQ(1u, feedback.messages.size());
        EXPECT_EQ("TIFF Image saved\r\n" + path, feedback.messages[0].text);
        ImagePtr back(LoadTIFF(path));
        ASSERT_TRUE(back) << name;
        EXPECT_EQ(3, back->nChannels);
    }
    EXPECT_EQ("Save Image", feedback.fileDialogs.back().title);
    EXPECT_EQ("m31-qrvxFF", feedback.fileDialogs.back().fileName);

    // A colour picture as FITS: the question first; No writes nothing and adds nothing.
    const std::string first = files.file("one.fits"), second = files.file("two.fits");
    feedback.fileAnswers.push_back({first});
    feedback.answers.push_back(MsgAnswer::No);
    feedback.messages.clear();
    c->OnSaveImage();
    ASSERT_EQ(1u, feedback.messages.size());
    EXPECT_EQ(MsgButtons::YesNoCancel, feedback.messages[0].buttons);
    EXPECT_FALSE(std::ifstream(first).good());
    EXPECT_EQ(2, c->headerLineCount);

    // Each save with Yes adds one card to the dialog's header, so the first file carries one card
    // and the second carries both.
    for (const std::string& path : {first, second}) {
        feedback.fileAnswers.push_back({path});
        feedback.answers.push_back(MsgAnswer::Yes);
        c->OnSaveImage();
    }
    EXPECT_EQ(1, HistoryCards(first));
    EXPECT_EQ(2, HistoryCards(second));
    // The colour picture saved as FITS after a Yes reads back with a single channel.
    ImagePtr grey(LoadFITS(second, nullptr, nullptr));
    ASSERT_TRUE(grey);
    EXPECT_EQ(1, grey->nChannels);
    EXPECT_EQ("FITS Image saved\r\n" + second, feedback.messages.back().text);
}

// Every save of the dialog that fails tells the user what failed and why, by the error convention,
// and leaves the file that was there as it was; nothing is taken as saved (no history card kept, the
// flattener keeps its name).
TEST_F(CorrectDlgTest, AFailedSaveTellsWhatFailedAndWhyAndKeepsTheFile)
{
    CCorrectDlg* c = Open(Field(), MadeFlattener(800, 600), {"SIMPLE = T", "OBJECT = 'M31'"});
    c->autoMeasureCheck->click();
    c->OnRefresh();
    ASSERT_NE(nullptr, c->viewer->view->Image());
    // The temporary folder is opened to other users so that the cases run as the ordinary user can
    // reach the files inside it.
    ASSERT_EQ(0, ::chmod(files.path().c_str(), 0755));  // the ordinary user passes through
    const std::string user = files.file("user");
    testsupport::MakeUserFolder(user, 0755);
    testsupport::MakeUserFolder(user + "/readonly", 0755);
    const std::string old = "old contents\n";
    const std::string protectedFits = user + "/protected.fit", fullTiff = user + "/full.tif",
                      flattenerInReadOnly = user + "/readonly/f.cff";
    testsupport::MakeUserFile(protectedFits, old, 0444);
    testsupport::MakeUserFile(fullTiff, old, 0644);
    testsupport::MakeUserFile(flattenerInReadOnly, old, 0644);
    const testsupport::ReadOnlyFolder readOnly(user + "/readonly");

    using testsupport::As;
    struct Case {
        const char* what;
        int command;
        std::string path;
        As as;
        std::string text;
    };
    // A folder named like a TIFF file: the path passes the extension test but cannot be written as
    // a file.
    const std::string missing = user + "/gone/m31.fit", folder = user + "/shots.tif";
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
    const Case cases[] = {
        {"FITS into a missing folder", ID_SAVE_CORRECTED_IMAGE, missing, As::Anyone,
         "Critical error has occurred in: SaveFITS\ncreate\nCannot create " + missing + ": the folder " + user +
             "/gone does not exist."},
        {"TIFF onto a folder", ID_SAVE_CORRECTED_IMAGE, folder, As::Anyone,
         "Critical error has occurred in: SaveTIFF\ncheck\n" + folder + " is a folder."},
        {"FITS over a write-protected file", ID_SAVE_CORRECTED_IMAGE, protectedFits, As::User,
         "Critical error has occurred in: SaveFITS\ncheck\nCannot write " + protectedFits +
             ": the file is write-protected."},
        {"TIFF on a full disk", ID_SAVE_CORRECTED_IMAGE, fullTiff, As::FullDisk,
         "Critical error has occurred in: SaveTIFF\nwrite\nCannot write " + fullTiff +
             ": File too large. The existing file was not changed."},
        {"flattener in a read-only folder", ID_SAVE_FLATTENER, flattenerInReadOnly, As::User,
         "Critical error has occurred in: StarColl::SaveFlattener\ncreate\n" + flattenerInReadOnly +
             " was not replaced: its folder allows no new files (Permission denied). A file is saved over only by "
             "writing a complete new copy beside it, so that a failed save cannot damage it. The existing file "
             "was not changed."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The contents are read before the command and compared afterwards, so a failed save must
        // leave the file as it was.
        const std::string before = testsupport::Contents(k.path);
        feedback.messages.clear();
        feedback.fileAnswers.push_back({k.path});
        // Each command runs under its case's mode, and a failure must produce exactly one error
        // message with the expected caption and icon.
        testsupport::RunAs(k.as, [&] { c->commands->Run(k.command); });
        ASSERT_EQ(1u, feedback.messages.size());
        const auto& m = feedback.messages[0];
        EXPECT_EQ("Quarvex Error", m.caption);
        EXPECT_EQ(MsgIcon::Error, m.icon);
        EXPECT_EQ(k.text, m.text);
        EXPECT_TRUE(before == testsupport::Contents(k.path)) << "the file there was changed";
    }
    // Still two header lines and the old flattener name: no failed save is treated as a save.
    EXPECT_EQ(2, c->headerLineCount) << "no history card kept from a failed save";
    EXPECT_EQ("/data/f.cff", c->flattenerName);
    EXPECT_EQ("/data/f.cff", c->flattenerNameEdit->text().toStdString());
}

TEST_F(CorrectDlgTest, AWorkbenchFromShowDetailsKeepsTheFlattenerWhateverTheDialogDoes)
{
    enum class Then { Generate, Load, Close };
    const std::string cff = files.file("other.cff");
    {
        auto saved = MadeFlattener(800, 600);
        ASSERT_TRUE(saved->SaveFlattener(cff));
    }
    for (Then then : {Then::Generate, Then::Load, Then::Close}) {
        CCorrectDlg* c = Open(Field(), MadeFlattener(800, 600));
        c->KillRefreshTimer();
        QPointer<CCorrectDlg> dialog(c);
        // A weak pointer does not keep the flattener alive, so a later expired() shows whether
        // anything else still holds it.
        std::weak_ptr<StarColl> shown = c->flattener;
        c->commands->Run(ID_SHOW_DETAILS);
        CWorkbench* w = nullptr;
        // The workbench that was opened is found among the visible top-level windows by the
        // flattener it shows.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* b = dynamic_cast<CWorkbench*>(top); b && b->isVisible() && b->starColl == shown.lock())
                w = b;
        ASSERT_NE(nullptr, w);
        switch (then) {
        case Then::Generate:
            c->OnGenerate();
            EXPECT_NE(shown.lock(), c->flattener);
            break;
        case Then::Load:
            feedback.fileAnswers.push_back({cff});
            c->commands->Run(ID_LOAD_FLATTENER);
            EXPECT_EQ(cff, c->flattenerName);
            break;
        case Then::Close:
            c->commands->Run(ID_CLOSE_CORRECTION);
            // Deletions are flushed so that the dialog is really gone before the workbench is
            // checked.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(dialog.isNull());
            break;
        }
        // The flattener outlives the dialog's change or its closing, so the workbench still holds
        // it.
        ASSERT_FALSE(shown.expired());
        w->OnCalculate();
        // 20 rows, one for each of the flattener's termCount of 20.
        EXPECT_EQ(20, w->termList->topLevelItemCount());
        w->OnCancel();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(CorrectDlgTest, TheViewerOrTheDialogClosedDuringARunGoesWhenTheRunHasEnded)
{
    enum class Close { ViewerBox, ViewerEsc, Dialog };
    for (Close how : {Close::ViewerBox, Close::ViewerEsc, Close::Dialog}) {
        CCorrectDlg* c = Open(Field(), MadeFlattener(800, 600));
        c->KillRefreshTimer();
        QPointer<CCorrectDlg> dialog(c);
        QPointer<CViewer> viewer(c->viewer.data());
        int pumps = 0, intactAfterClose = 0;
        // Star detection pumps messages: the user closes a window from there, and the pump also
        // lets go of everything that waits to be deleted.
        SetMessagePumpHook([&] {
            // Counts the later pumps at which the viewer, its view and the dialog all still exist.
            if (pumps > 0 && viewer && viewer->view && dialog)
                ++intactAfterClose;
            if (pumps++ == 0) {
                if (how == Close::ViewerBox)
                    viewer->close();
                else if (how == Close::ViewerEsc)
                    QTest::keyClick(viewer, Qt::Key_Escape);
                else
                    dialog->close();
            }
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
        c->OnRefresh();
        ASSERT_GT(pumps, 1);
        // Every pump after the close found everything intact, so nothing was deleted while the run
        // went on.
        EXPECT_EQ(pumps - 1, intactAfterClose) << "nothing goes during the run";
        ASSERT_FALSE(dialog.isNull());
        EXPECT_EQ("Ready", c->status) << "the run finished";
        if (how == Close::Dialog) {
            // The dialog is closing, so generating must leave the old flattener and its name
            // untouched.
            c->OnGenerate();  // the dialog is going: nothing more starts
            EXPECT_EQ("/data/f.cff", c->flattenerName);
        }
        SetMessagePumpHook(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Once the run is over and deletions are flushed, the dialog is gone; the viewer survives
        // only when the dialog alone was closed.
        EXPECT_TRUE(dialog.isNull());
        EXPECT_EQ(how == Close::Dialog, !viewer.isNull());
        // A surviving viewer is cancelled and flushed here, so that the next case starts with no
        // windows open.
        if (viewer)
            viewer->OnCancel();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace
