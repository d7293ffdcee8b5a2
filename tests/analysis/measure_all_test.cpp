// Measure All through the main window, offscreen, on synthetic frames written as FITS: the fitted
// tilt, collimation and curvature in the list's cells, which rows a run takes up, Esc, the dark
// frame, the Bayer binning, the default-scale questions, and the measuring helpers' formulas.
#include "analysis/brellin_dlg.h"
#include "analysis/command_ids.h"
#include "analysis/failed_reads.h"
#include "analysis/image_list_model.h"
#include "analysis/measure_run.h"
#include "analysis/scale_dlg.h"
#include "engine/files/fits_file.h"
#include "engine/files/header_cards.h"
#include "engine/files/image_loading.h"
#include "engine/image/c_number.h"
#include "engine/image/image_operations.h"
#include "engine/image/user_messages.h"
#include "engine/measure/image_analyzer.h"
#include "platform/feedback/operation_guard.h"
#include "tests/analysis/analysis_fixture.h"
#include "tests/analysis/modal_script.h"
#include "views/chart_dlg.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QTableView>

#include <bit>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>

namespace {

using testsupport::StarFieldParams;

constexpr const char* kCurvatureColumns = "9 3 5 19 16 17 18 ";

class MeasureAllTest : public AnalysisTest {
protected:
    // A window whose list is sorted by file name, shows `columns`, and measures with threshold 5.
    std::unique_ptr<CBrellinDlg> Start(const char* columns = "9 3 5 ", const char* inArcsecs = "0")
    {
        Write("Columns", columns);
        Write("Sort By", "0");
        Write("In Arcseconds", inArcsecs);
        Write("SN Threshold", "5");
        return AnalysisTest::Start();
    }

    // A small frame of 30 stars of FWHM 3 on a background of 1000.
    static StarFieldParams SmallParams(uint32_t seed, int width = 256, int height = 256)
    {
        StarFieldParams params;
        params.width = width;
        params.height = height;
        params.count = 30;
        params.seed = seed;
        return params;
    }

    // Writes the frame as FITS; with a scale the header gives 9 um pixels at 1000 mm.
    std::string WriteFrame(const std::string& name, const StarFieldParams& params, bool withScale = false)
    {
        auto field = testsupport::MakeStarField(params);
        const std::string path = files.file(name);
        const std::string lines[2] = {"FOCALLEN= 1000", "XPIXSZ  = 9"};
        EXPECT_EQ(SaveFITS(path, field.image.get(), withScale ? 2 : -1, lines), 1);
        return path;
    }

    std::string WriteFlat(const std::string& name, int width, int height, uint16_t value)
    {
        ImagePtr flat(NewImage16(width, height));
        FillImage(flat.get(), value);
        const std::string path = files.file(name);
        EXPECT_TRUE(testsupport::WriteFits(flat.get(), path));
        return path;
    }

    std::string WriteJunk(const std::string& name)
    {
        std::ofstream(files.file(name)) << "not an image";
        return files.file(name);
    }

    void Open(CBrellinDlg& dlg, const std::vector<std::string>& paths)
    {
        feedback.fileAnswers.push_back(paths);
        dlg.OnCommand(ID_OPEN);
    }

    // Marks every row as untouched by giving it a contrast no measurement writes.
    static void Tag(CBrellinDlg& dlg)
    {
        for (int row = 0; row < dlg.Model()->rowCount(); ++row)
            dlg.Model()->Prop(row)->contrast = -5;
    }
    // The rows measured since Tag, by file name.
    static std::vector<std::string> Measured(const CBrellinDlg& dlg)
    {
        std::vector<std::string> names;
        for (int row = 0; row < dlg.Model()->rowCount(); ++row)
            if (dlg.Model()->Prop(row)->contrast != -5)
                names.push_back(dlg.Model()->Prop(row)->fileName);
        return names;
    }
    static std::vector<int> SelectedRows(const CBrellinDlg& dlg)
    {
        std::vector<int> rows;
        for (int row = 0; row < dlg.Model()->rowCount(); ++row)
            if (dlg.List()->selectionModel()->isRowSelected(row, QModelIndex()))
                rows.push_back(row);
        return rows;
    }
    static void Select(CBrellinDlg& dlg, std::initializer_list<int> rows)
    {
        dlg.List()->clearSelection();
        for (int row : rows)
            dlg.List()->selectionModel()->select(dlg.Model()->index(row, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    static int ColumnOf(const CBrellinDlg& dlg, int id)
    {
        for (int j = 0; j < dlg.ShownColumnCount(); ++j)
            if (dlg.shownColumns[j] == id)
                return j;
        return -1;
    }
    static std::string Cell(const CBrellinDlg& dlg, int row, int id)
    {
        return dlg.Model()->CellText(row, ColumnOf(dlg, id)).toStdString();
    }
    static void PressEscape(CBrellinDlg& dlg)
    {
        QCoreApplication::postEvent(dlg.List(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    }
};

// The truth of the end-to-end frames: tilt in both axes, a little curvature.
constexpr std::array<double, 6> kTruth = {1.0e-3, -8.0e-4, 0, 4.0, 1.0e-6, 1.2e-6};

TEST_F(MeasureAllTest, TiltCollimationAndCurvatureOfSyntheticFramesReachTheListCells)
{
    std::vector<std::string> paths;
    for (uint32_t seed : {11u, 12u}) {
        StarFieldParams params;
        params.width = 1200;
        params.height = 900;
        params.count = 400;
        params.seed = seed;
        params.fwhmModel = kTruth;
        paths.push_back(WriteFrame(CFormat("tilt%u.fit", seed), params));
    }
    auto dlg = Start(kCurvatureColumns);
    ASSERT_EQ(dlg->needCurvature, 1);
    Open(*dlg, paths);
    dlg->OnCommand(ID_MEASURE_ALL);
    EXPECT_TRUE(feedback.messages.empty()) << feedback.messages[0].text;
    EXPECT_EQ(feedback.waitCursorDepth, 0);

    // The model's own values: tilts W c0 and H c1; the axis 30000 c0, 30000 c1 from the centre; the
    // curvature from the model's extremes over the chip, limited to the stars' range.
    const double tiltX = 1200 * kTruth[0], tiltY = 900 * kTruth[1];
    const double collimation = std::hypot(30000 * kTruth[0], 30000 * kTruth[1]);
    double lo = 1e9, hi = -1e9, starLo = 1e9, starHi = -1e9;
    for (int y = 0; y < 900; y += 3)
        for (int x = 0; x < 1200; x += 3) {
            const double v = testsupport::ModelFwhm(kTruth, x, y, 1200, 900);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            if (x >= 20 && x <= 1180 && y >= 20 && y <= 880) {
                starLo = std::min(starLo, v);
                starHi = std::max(starHi, v);
            }
        }
    const double curvature = 10 * std::sqrt(std::min(hi, starHi) * std::min(hi, starHi) - std::max(lo, starLo) * std::max(lo, starLo));

    // The cells as they show the two frames' records (tilt X, tilt Y, collimation, curvature, FWHM).
    const std::vector<std::vector<std::string>> cells = {{"1.2px", "-0.7px", "38.4px", "39.2", "3.83px"},
                                                         {"1.2px", "-0.7px", "38.3px", "39.3", "3.84px"}};
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        const ImageProp& p = *dlg->Model()->Prop(row);
        EXPECT_GT(p.fwhm, 3.5);
        EXPECT_LT(p.fwhm, 5.0);
        EXPECT_GT(p.starCount, 100u);
        EXPECT_NEAR(p.tiltX, tiltX, 0.15 * std::fabs(tiltX));
        EXPECT_NEAR(p.tiltY, tiltY, 0.15 * std::fabs(tiltY));
        EXPECT_NEAR(p.collimation, collimation, 0.15 * collimation);
        EXPECT_NEAR(p.curvature, curvature, 0.15 * curvature);
        // The cells show the record, in pixels while arcseconds are off.
        EXPECT_EQ((std::vector<std::string>{Cell(*dlg, row, 17), Cell(*dlg, row, 18), Cell(*dlg, row, 16),
                                            Cell(*dlg, row, 19), Cell(*dlg, row, 3)}),
                  cells[size_t(row)]);
    }
}

TEST_F(MeasureAllTest, AFitThatCannotBeMadeLeavesTheCurvatureCellsEmpty)
{
    // Three stars measure, but cannot fix a six-term model.
    StarFieldParams params = SmallParams(3);
    params.count = 0;
    params.stars = {{60, 60, 20000, 3}, {190, 80, 20000, 3}, {120, 180, 20000, 3}};
    const std::string path = WriteFrame("few.fit", params);
    auto dlg = Start(kCurvatureColumns);
    Open(*dlg, {path});
    ImageProp& p = *dlg->Model()->Prop(0);
    p.tiltX = p.tiltY = 5;  // values of an earlier fit
    p.collimation = p.curvature = 5;
    dlg->OnCommand(ID_MEASURE_ALL);
    EXPECT_GT(p.fwhm, 0);
    EXPECT_EQ(p.tiltX, kPropNoTilt);
    EXPECT_EQ(p.tiltY, kPropNoTilt);
    EXPECT_EQ(p.collimation, -1);
    EXPECT_EQ(p.curvature, -1);
    for (int id : {16, 17, 18, 19})
        EXPECT_EQ(Cell(*dlg, 0, id), "") << id;
    EXPECT_FALSE(Cell(*dlg, 0, 3).empty());
}

TEST_F(MeasureAllTest, RowsTakenUpWithAndWithoutMarks)
{
    std::vector<std::string> paths;
    for (uint32_t i = 0; i < 4; ++i)
        paths.push_back(WriteFrame(std::string(1, char('a' + i)) + ".fit", SmallParams(20 + i), i != 3));
    auto dlg = Start();
    Open(*dlg, paths);

    // Never measured: every row; the selection walks down and leaves the last row unselected.
    Tag(*dlg);
    dlg->OnCommand(ID_MEASURE_ALL);
    EXPECT_EQ(Measured(*dlg), (std::vector<std::string>{"a.fit", "b.fit", "c.fit", "d.fit"}));
    EXPECT_EQ(SelectedRows(*dlg), std::vector<int>{});
    for (int row = 0; row < 4; ++row) {
        const ImageProp& p = *dlg->Model()->Prop(row);
        EXPECT_GT(p.fwhm, 2.5);
        EXPECT_LT(p.fwhm, 4.0);
        EXPECT_NEAR(p.background, 1000, 30);
        EXPECT_EQ(p.darkFrame, "");
        EXPECT_EQ(p.needsRedraw, 0);
    }
    const ImageProp& scaled = *dlg->Model()->Prop(0);
    EXPECT_NEAR(scaled.scale, 206.26480624709635 * 9 / 1000, 1e-4);
    EXPECT_EQ(scaled.headerScale, scaled.scale);
    EXPECT_EQ(scaled.focalLength, 1000);
    EXPECT_EQ(scaled.pixelSize, 9);
    EXPECT_EQ(dlg->Model()->Prop(3)->scale, -1);
    EXPECT_EQ(Cell(*dlg, 0, 5), "1002");

    // Right after a full run: nothing to do.
    Tag(*dlg);
    dlg->OnCommand(ID_MEASURE_ALL);
    EXPECT_EQ(Measured(*dlg), std::vector<std::string>{});

    // Unmeasured and other-dark rows; the row above the second stays selected when the row below
    // it is not taken up.
    Tag(*dlg);
    dlg->Model()->Prop(1)->fwhm = -1;
    dlg->Model()->Prop(2)->darkFrame = "/elsewhere/dark.fit";
    dlg->OnCommand(ID_MEASURE_ALL);
    EXPECT_EQ(Measured(*dlg), (std::vector<std::string>{"b.fit", "c.fit"}));
    EXPECT_EQ(SelectedRows(*dlg), std::vector<int>{2});

    // Rows without a scale while arcseconds are shown; the default-scale question is answered No.
    dlg->inArcsecs = 1;
    Tag(*dlg);
    feedback.answers.push_back(MsgAnswer::No);
    dlg->OnMeasureAll(0, 1);
    EXPECT_EQ(Measured(*dlg), std::vector<std::string>{"d.fit"});
    ASSERT_EQ(feedback.messages.size(), 1u);
    EXPECT_EQ(feedback.messages[0].caption, "Quarvex Image Scale");

    // Marked rows: exactly those, whatever their state.
    dlg->inArcsecs = 0;
    Tag(*dlg);
    Select(*dlg, {0, 2});
    dlg->OnCommand(IDC_MEASURE);
    EXPECT_EQ(Measured(*dlg), (std::vector<std::string>{"a.fit", "c.fit"}));
    EXPECT_EQ(SelectedRows(*dlg), (std::vector<int>{0, 2}));  // each has an untaken row below
    Tag(*dlg);
    Select(*dlg, {2, 3});
    dlg->OnCommand(IDC_MEASURE);
    EXPECT_EQ(Measured(*dlg), (std::vector<std::string>{"c.fit", "d.fit"}));
    EXPECT_EQ(SelectedRows(*dlg), std::vector<int>{});  // a block reaching the last row ends unselected

    // Checkbox mode: the ticked rows, not the selected ones.
    dlg->useCheckboxes = 1;
    dlg->Model()->SetCheckboxes(true);
    dlg->Model()->SetChecked(3, true);
    Select(*dlg, {1});
    Tag(*dlg);
    dlg->OnClickedMeasureAll();
    EXPECT_EQ(Measured(*dlg), std::vector<std::string>{"d.fit"});
}

// The runs that the measure-first questions of Charts and of the report start walk the selection
// down the list as every run does: the rows taken up are selected in turn, the row above each is
// deselected, and the last row ends unselected. The check boxes of checkbox mode are not touched.
TEST_F(MeasureAllTest, MeasuringFirstWalksTheSelectionDownTheList)
{
    std::vector<std::string> paths;
    for (uint32_t i = 0; i < 4; ++i)
        paths.push_back(WriteFrame(std::string(1, char('a' + i)) + ".fit", SmallParams(30 + i)));
    auto dlg = Start();
    Open(*dlg, paths);
    dlg->OnCommand(ID_MEASURE_ALL);

    struct Case {
        int command;
        bool checkboxes;
    };
    for (const Case& c : {Case{ID_CHARTS, false}, Case{ID_CHARTS, true}, Case{ID_COPY_REPORT, false}}) {
        SCOPED_TRACE(::testing::Message() << c.command << (c.checkboxes ? " checkboxes" : ""));
        if ((dlg->useCheckboxes != 0) != c.checkboxes)
            dlg->OnUseCheckboxes();
        // Rows 0 and 2 unmeasured, row 3 selected, rows 1 and 3 ticked in checkbox mode.
        Tag(*dlg);
        dlg->Model()->Prop(0)->fwhm = -1;
        dlg->Model()->Prop(2)->fwhm = -1;
        for (int row = 0; row < 4; ++row)
            dlg->Model()->SetChecked(row, c.checkboxes && row % 2 == 1);
        Select(*dlg, {3});
        feedback.answers.push_back(MsgAnswer::Yes);

        ASSERT_TRUE(dlg->Commands().Run(c.command));

        EXPECT_EQ(Measured(*dlg), (std::vector<std::string>{"a.fit", "c.fit"}));
        // Rows 0 and 2 stay selected (the row below each was not taken up); row 3, selected before
        // the run, is deselected as the last row after a full pass.
        EXPECT_EQ(SelectedRows(*dlg), (std::vector<int>{0, 2}));
        for (int row = 0; row < 4; ++row)
            EXPECT_EQ(dlg->Model()->Checked(row), c.checkboxes && row % 2 == 1) << row;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* chart = dynamic_cast<CChartDlg*>(w); chart && chart->isVisible())
                chart->OnCancel();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(MeasureAllTest, EmptyListAndUnreadableImages)
{
    auto dlg = Start();
    dlg->OnMeasureAll(0, 0);
    EXPECT_TRUE(feedback.messages.empty());
    dlg->OnMeasureAll(0, 1);
    ASSERT_EQ(feedback.messages.size(), 1u);
    EXPECT_EQ(feedback.messages[0].text, "Please select some files to measure, first!");
    EXPECT_EQ(feedback.messages[0].caption, "Quarvex");
    EXPECT_EQ(feedback.messages[0].icon, MsgIcon::Warning);

    Open(*dlg, {WriteFrame("a.fit", SmallParams(1)), WriteJunk("b.fit"), WriteFrame("c.fit", SmallParams(2))});
    const timespec past[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, files.file("b.fit").c_str(), past, 0));
    // Unattended: the unreadable row (unchanged for long) is passed over without a question; only the
    // raw reader, the last one tried, names the file it does not know.
    const std::string unknown = "Urecognized file format: " + files.file("b.fit");
    feedback.messages.clear();
    Tag(*dlg);
    dlg->OnMeasureAll(0, 0);
    ASSERT_EQ(feedback.messages.size(), 1u);
    EXPECT_EQ(feedback.messages[0].text, unknown);
    EXPECT_EQ(Measured(*dlg), (std::vector<std::string>{"a.fit", "c.fit"}));

    // Asked: No stops the run, which still sorts the list; Yes goes on.
    for (MsgAnswer answer : {MsgAnswer::No, MsgAnswer::Cancel, MsgAnswer::Yes}) {
        SCOPED_TRACE(int(answer));
        for (int row = 0; row < 3; ++row)
            dlg->Model()->Prop(row)->fwhm = -1;
        Tag(*dlg);
        feedback.messages.clear();
        feedback.answers = {MsgAnswer::Ok, answer};  // the reader's word, then the question
        dlg->sortReverse = 1;
        dlg->OnCommand(ID_MEASURE_ALL);
        ASSERT_EQ(feedback.messages.size(), 2u);
        EXPECT_EQ(feedback.messages[0].text, unknown);
        EXPECT_EQ(feedback.messages[1].text, "Cannot load image:" + files.file("b.fit") + "\r\nDo you want to continue?");
        EXPECT_EQ(feedback.messages[1].buttons, MsgButtons::YesNoCancel);
        EXPECT_EQ(dlg->Model()->Prop(0)->fileName, "c.fit");  // sorted, descending
        if (answer == MsgAnswer::Yes)
            EXPECT_EQ(Measured(*dlg), (std::vector<std::string>{"c.fit", "a.fit"}));
        else
            EXPECT_EQ(Measured(*dlg), std::vector<std::string>{"a.fit"});
        dlg->sortReverse = 0;
        dlg->SortList();
    }
}

// Presses Esc while the question about an unreadable row is open, then answers Yes.
class EscOnQuestion : public RecordingFeedback {
public:
    explicit EscOnQuestion(QObject* target) : target_(target) {}
    MsgAnswer MessageBox(QWidget* parent, const std::string& caption, const std::string& text, MsgButtons buttons,
                         MsgIcon icon) override
    {
        if (buttons == MsgButtons::Ok)  // a reader's word on the file, not the question
            return RecordingFeedback::MessageBox(parent, caption, text, buttons, icon);
        QCoreApplication::postEvent(target_, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
        RecordingFeedback::MessageBox(parent, caption, text, buttons, icon);
        return MsgAnswer::Yes;
    }

private:
    QObject* target_;
};

TEST_F(MeasureAllTest, EscStopsTheRunBeforeTheNextRow)
{
    auto dlg = Start();
    dlg->useCheckboxes = 1;  // the selection is then free to watch
    dlg->Model()->SetCheckboxes(true);
    Open(*dlg, {WriteFrame("a.fit", SmallParams(1)), WriteJunk("b.fit"), WriteFrame("c.fit", SmallParams(2)),
                WriteFrame("d.fit", SmallParams(3))});

    // Pressed as the run starts: nothing is measured, no selection changes, the list is still sorted.
    Select(*dlg, {3});
    Tag(*dlg);
    dlg->sortReverse = 1;
    PressEscape(*dlg);
    dlg->OnCommand(ID_MEASURE_ALL);
    EXPECT_EQ(Measured(*dlg), std::vector<std::string>{});
    EXPECT_EQ(SelectedRows(*dlg), std::vector<int>{0});  // d.fit, now first
    EXPECT_EQ(dlg->Model()->Prop(0)->fileName, "d.fit");
    EXPECT_EQ(dlg->Progress()->value(), 0);
    dlg->sortReverse = 0;
    dlg->SortList();

    // Pressed while row 1 is handled: the run stops at row 2, and only row 1 is deselected.
    EscOnQuestion esc(dlg->List());
    SetFeedback(&esc);
    Select(*dlg, {3});
    dlg->OnCommand(ID_MEASURE_ALL);
    SetFeedback(&feedback);
    EXPECT_EQ(Measured(*dlg), std::vector<std::string>{"a.fit"});
    EXPECT_EQ(esc.messages.size(), 2u);  // the raw reader's word on the unreadable row, then the question
    EXPECT_EQ(SelectedRows(*dlg), std::vector<int>{3});
}

TEST_F(MeasureAllTest, DarkFrameSubtractedOrLeftOut)
{
    const std::string image = WriteFrame("a.fit", SmallParams(5));
    const std::string dark = WriteFlat("dark.fit", 256, 256, 200);
    const std::string otherSize = WriteFlat("dark-small.fit", 200, 256, 200);
    auto dlg = Start();
    Open(*dlg, {image});
    ImageProp& p = *dlg->Model()->Prop(0);

    dlg->reduction = 1;
    dlg->darkFramePath = dark;
    dlg->OnCommand(ID_MEASURE_ALL);
    EXPECT_NEAR(p.background, 800, 30);
    EXPECT_EQ(p.darkFrame, dark);

    struct Case {
        const char* what;
        std::string path;
        int interactive;
        std::deque<MsgAnswer> answers;
        bool measured;
        size_t questions;
        std::string loaderMessage;  // what the readers say about the dark frame, before any question
    };
    const Case cases[] = {
        {"other size, asked, No", otherSize, 1, {MsgAnswer::No}, false, 1, ""},
        {"other size, asked, Cancel", otherSize, 1, {MsgAnswer::Cancel}, false, 1, ""},
        {"other size, asked, Yes", otherSize, 1, {MsgAnswer::Yes}, true, 1, ""},
        {"other size, unattended", otherSize, 0, {}, true, 0, ""},
        {"cannot be read", files.file("missing.fit"), 1, {}, true, 0, "Cannot open file " + files.file("missing.fit")},
        {"empty path", "", 1, {}, true, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dlg->darkFramePath = c.path;
        p.darkFrame = "x";
        Tag(*dlg);
        feedback.messages.clear();
        feedback.answers = c.answers;
        dlg->OnMeasureAll(0, c.interactive);
        if (!c.loaderMessage.empty()) {
            ASSERT_FALSE(feedback.messages.empty());
            EXPECT_EQ(feedback.messages[0].text, c.loaderMessage);
            feedback.messages.erase(feedback.messages.begin());
        }
        ASSERT_EQ(feedback.messages.size(), c.questions);
        if (c.questions) {
            EXPECT_EQ(feedback.messages[0].text, "Cannot reduce frame: " + image +
                                                     "\r\nDark frame is differnt size than image\r\nDo you want to "
                                                     "continue without reduction?");
        }
        EXPECT_EQ(Measured(*dlg).size(), c.measured ? 1u : 0u);
        if (c.measured) {
            EXPECT_NEAR(p.background, 1000, 30);  // nothing subtracted
            EXPECT_EQ(p.darkFrame, c.path);
        } else {
            EXPECT_EQ(p.darkFrame, "x");
        }
    }
    // Recorded with an empty dark path, the row counts as measured.
    Tag(*dlg);
    dlg->OnMeasureAll(0, 1);
    EXPECT_EQ(Measured(*dlg), std::vector<std::string>{});
}

TEST_F(MeasureAllTest, SensorTypeWithBayerInItsOwnCaseBinsTheImage)
{
    StarFieldParams params = SmallParams(8);
    params.fwhmModel[3] = 2.5;
    const std::string path = WriteFrame("a.fit", params);
    // What the engine measures on the image as read and on its binned form.
    double scale = -1;
    ImagePtr plain(LoadImageFile(path, &scale));
    ASSERT_TRUE(plain);
    ImagePtr binned(DeBayer(plain.get()));
    ImageAnalyzer analyzer;
    analyzer.snThreshold = 5;
    double plainFwhm = 0, binnedFwhm = 0, aspect = 0;
    float background = 0;
    int count = 0;
    ASSERT_TRUE(analyzer.MeasureImage(plain.get(), &plainFwhm, &aspect, &background, &count));
    ASSERT_TRUE(analyzer.MeasureImage(binned.get(), &binnedFwhm, &aspect, &background, &count));
    ASSERT_NE(float(plainFwhm), float(binnedFwhm));

    auto dlg = Start();
    Open(*dlg, {path});
    for (const auto& [sensor, expected] : {std::pair{"Bayer Matrix", binnedFwhm}, std::pair{"bayer matrix", plainFwhm},
                                           std::pair{"Colour (Bayer)", binnedFwhm}, std::pair{"Monochrome", plainFwhm}}) {
        SCOPED_TRACE(sensor);
        TheApp().sensorType = sensor;
        dlg->Model()->Prop(0)->fwhm = -1;
        dlg->OnCommand(ID_MEASURE_ALL);
        EXPECT_EQ(dlg->Model()->Prop(0)->fwhm, float(expected));
    }
    TheApp().sensorType = "Monochrome";
}

// The default-scale question in every state of arcseconds (A), default scale (D) and answer flag (F).
TEST_F(MeasureAllTest, DefaultScaleQuestionTable)
{
    const std::string useDefault = "Image scale cannot be determined from the image header.\r\n"
                                   "Use default scale of 1.50 arcsec/pixel for all such images?";
    const std::string specify = "Image scale cannot be determined from the image header.\r\n"
                                "Would you like to specify a default image scale for all images without such information?";
    struct Case {
        const char* what;
        int arcsecs;
        double defaultScale;
        int accepted;
        std::deque<MsgAnswer> answers;
        std::vector<const char*> dialog;  // per dialog: the scale to enter, or null to cancel
        std::vector<std::string> questions;
        double scale;        // the scale handed back (starts at -1)
        int acceptedAfter;
        double defaultAfter;
    };
    const Case cases[] = {
        {"settled, default set", 1, 1.5, 1, {}, {}, {}, 1.5, 1, 1.5},
        {"Yes to the default", 1, 1.5, 0, {MsgAnswer::Yes}, {}, {useDefault}, 1.5, 1, 1.5},
        {"No, then a new default", 1, 1.5, 0, {MsgAnswer::No}, {"2.25"}, {useDefault}, 2.25, 1, 2.25},
        {"No, then a default of 0", 1, 1.5, 0, {MsgAnswer::No}, {"0"}, {useDefault}, -1, 1, 0},
        {"No, cancel, asked again", 1, 1.5, 0, {MsgAnswer::No, MsgAnswer::Yes}, {nullptr}, {useDefault, useDefault}, 1.5, 1, 1.5},
        {"no default, Yes and a scale", 1, -1, 0, {MsgAnswer::Yes}, {"0.8"}, {specify}, 0.8, 1, 0.8},
        {"no default, Yes and cancel", 1, -1, 0, {MsgAnswer::Yes}, {nullptr}, {specify}, -1, 0, -1},
        {"no default, Yes and 0", 1, -1, 0, {MsgAnswer::Yes}, {"0"}, {specify}, -1, 0, 0},
        {"no default, No", 1, -1, 0, {MsgAnswer::No}, {}, {specify}, -1, 1, -1},
        {"no default, settled", 1, -1, 1, {}, {}, {}, -1, 1, -1},
        {"pixels shown", 0, 1.5, 0, {}, {}, {}, -1, 0, 1.5},
    };
    auto dlg = Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write("Imager Pixel Scale", CFormat("%lf", c.defaultScale));
        dlg->inArcsecs = c.arcsecs;
        dlg->defaultScale = c.defaultScale;
        dlg->defaultScaleAccepted = c.accepted;
        feedback.messages.clear();
        feedback.answers = c.answers;
        ModalScript script;
        for (const char* entry : c.dialog)
            script.Then([entry](QWidget* w) {
                auto* scaleDlg = dynamic_cast<CScaleDlg*>(w);
                ASSERT_NE(scaleDlg, nullptr);
                if (!entry) {
                    scaleDlg->reject();
                    return;
                }
                scaleDlg->ImagerEdit()->setText(QString::fromUtf8(entry));
                scaleDlg->OnOK();
            });
        double scale = -1;
        EXPECT_EQ(dlg->GetDefaultScale(scale), 1);
        EXPECT_EQ(script.Remaining(), 0u);
        EXPECT_EQ(scale, c.scale);
        EXPECT_EQ(dlg->defaultScaleAccepted, c.acceptedAfter);
        EXPECT_EQ(dlg->defaultScale, c.defaultAfter);
        std::vector<std::string> questions;
        for (const auto& m : feedback.messages) {
            questions.push_back(m.text);
            EXPECT_EQ(m.caption, "Quarvex Image Scale");
            EXPECT_EQ(m.buttons, MsgButtons::YesNo);
            EXPECT_EQ(m.icon, MsgIcon::Question);
        }
        EXPECT_EQ(questions, c.questions);
    }
}

TEST_F(MeasureAllTest, TheDefaultScaleReachesRowsWithoutOne)
{
    Write("Imager Pixel Scale", "1.5");
    auto dlg = Start("9 3 1 ", "1");
    Open(*dlg, {WriteFrame("a.fit", SmallParams(1)), WriteFrame("b.fit", SmallParams(2))});
    dlg->OnCommand(ID_MEASURE_ALL);  // Yes to the default, asked once
    ASSERT_EQ(feedback.messages.size(), 1u);
    for (int row = 0; row < 2; ++row) {
        const ImageProp& p = *dlg->Model()->Prop(row);
        EXPECT_EQ(p.scale, 1.5f);
        EXPECT_EQ(p.headerScale, -1);
        EXPECT_EQ(Cell(*dlg, row, 1), "1.50");
        EXPECT_EQ(Cell(*dlg, row, 3), "4.46\"");  // FWHM 2.97 pixels at 1.5 arcseconds per pixel
    }
}

TEST(MeasureRunTest, FormulasOfTheMapAndTheAxis)
{
    EXPECT_EQ(CFormat("%.2f", double(CurvatureFromMap(6552, 9828))), "22.36");
    EXPECT_EQ(CurvatureFromMap(9828, 9828), 0.0f);
    EXPECT_EQ(CurvatureFromMap(65535, 0), 0.0f);  // a map without a non-zero sample
    EXPECT_EQ(CFormat("%.2f", double(CollimationOffset(101, 80, 40.7, 30.2))), "14.14");
    // Centres beyond the int range saturate; NaN counts as 0.
    EXPECT_EQ(CollimationOffset(100, 80, std::numeric_limits<double>::quiet_NaN(), 40), 50.0f);
    EXPECT_EQ(CollimationOffset(100, 80, 1e300, 40), float(2147483647.0 - 50));
    EXPECT_EQ(CollimationOffset(100, 80, 50, -1e300), float(2147483648.0 + 40));

    ImageProp p;
    MeasureRun::WriteMeasurement(p, RowMeasurement{2.5, 10, std::numeric_limits<float>::quiet_NaN(), 3}, 1, -1,
                                 ImageMeta{}, "");
    EXPECT_EQ(p.background, 0);
    MeasureRun::WriteMeasurement(p, RowMeasurement{2.5, 10, 1e20f, 3}, 1, -1, ImageMeta{}, "");
    EXPECT_EQ(p.background, 2147483647);
}

// One star search per image and the contrast figure worked out beside it fill the row as the plain
// path does, on a synthetic and a real frame.
TEST(MeasureRunTest, OneStarSearchPerImageFillsTheRowAsTwoSearchesDo)
{
    testsupport::TempDir dir;
    StarFieldParams params;
    params.width = 1200;
    params.height = 900;
    params.count = 400;
    params.seed = 21;
    params.fwhmModel = kTruth;
    const std::string synthetic = dir.file("frame.fit");
    ASSERT_TRUE(testsupport::WriteFits(testsupport::MakeStarField(params).image.get(), synthetic));
    QRVX_REQUIRE_TESTDATA("rasa11-field-931x568.fits");
    const std::string real = testsupport::TestDataPath("rasa11-field-931x568.fits");

    for (const std::string& path : {synthetic, real}) {
        ImageProp shared, plain;
        MeasureRun one(5.0f);
        ASSERT_TRUE(one.MeasureRow(path, shared, "", "Monochrome", true)) << path;
        MeasureRun two(5.0f);
        two.SetPlainPath(true);
        ASSERT_TRUE(two.MeasureRow(path, plain, "", "Monochrome", true)) << path;
        ASSERT_GT(plain.starCount, 50u) << path;
        EXPECT_GT(plain.contrast, 0.0f) << path;
        const float sharedValues[] = {shared.fwhm, shared.aspect, shared.contrast, shared.tiltX, shared.tiltY,
                                      shared.collimation, shared.curvature};
        const float plainValues[] = {plain.fwhm, plain.aspect, plain.contrast, plain.tiltX, plain.tiltY,
                                     plain.collimation, plain.curvature};
        for (size_t i = 0; i < std::size(plainValues); ++i)
            EXPECT_EQ(std::bit_cast<uint32_t>(sharedValues[i]), std::bit_cast<uint32_t>(plainValues[i]))
                << path << " " << i;
        EXPECT_EQ(shared.background, plain.background) << path;
        EXPECT_EQ(shared.starCount, plain.starCount) << path;
    }
}

// The contrast figure worked out during Measure is that of the image as it was measured, and only
// at the level the search found; another level is worked out when asked for.
TEST(MeasureRunTest, ContrastWorkedOutBesideTheSearchIsTakenOnlyAtItsLevel)
{
    StarFieldParams params;
    params.width = 700;
    params.height = 500;
    params.count = 80;
    params.seed = 4;
    params.fwhmModel = {0, 0, 0, 9.0, 0, 0};  // broad stars: their cores form flat signal patches
    params.maxPeak = 50000;
    ImagePtr image = testsupport::MakeStarField(params).image;
    ImagePtr copy(CloneImage(image.get()));
    ImageAnalyzer reference;

    MeasureRun run(5.0f);
    RowMeasurement m;
    ASSERT_TRUE(run.Measure(image.get(), m));
    ImageProp prop;
    MeasureRun::WriteMeasurement(prop, m, 1.0, 1.0, ImageMeta{}, "");
    ASSERT_GT(prop.background, 0);
    const double atLevel = reference.ContrastToNoise(copy.get(), unsigned(prop.background), nullptr);
    ASSERT_GT(atLevel, 0.0);
    // Samples changed after the search (which the run never does) show that the figure was taken.
    FillImage(image.get(), 3000);
    run.WriteContrast(prop, image.get(), m, ImageMeta{});
    EXPECT_EQ(prop.contrast, float(atLevel));

    ImagePtr again(CloneImage(copy.get()));
    ASSERT_TRUE(run.Measure(again.get(), m));
    MeasureRun::WriteMeasurement(prop, m, 1.0, 1.0, ImageMeta{}, "");
    prop.background -= 40;
    run.WriteContrast(prop, again.get(), m, ImageMeta{});
    EXPECT_EQ(prop.contrast, float(reference.ContrastToNoise(copy.get(), unsigned(prop.background), nullptr)));
    EXPECT_NE(prop.contrast, float(atLevel));
}

// Records the engine's user messages while alive.
class RecordedMessages {
public:
    RecordedMessages()
    {
        list().clear();
        previous_ = SetUserMessageHook(&Record);
    }
    ~RecordedMessages() { SetUserMessageHook(previous_); }
    static std::vector<std::string>& list()
    {
        static std::vector<std::string> texts;
        return texts;
    }

private:
    static void Record(const std::string&, const std::string& text, UserMessageKind) { list().push_back(text); }
    UserMessageHook previous_;
};

TEST(MeasureRunTest, ARowReadAheadIsTheRowReadHereAndItsMessagesWaitForIt)
{
    testsupport::TempDir dir;
    const std::string good = dir.file("good.fit"), bad = dir.file("bad.fit");
    ASSERT_TRUE(testsupport::WriteFits(testsupport::MakeStarField(StarFieldParams{}).image.get(), good));
    std::ofstream(bad) << "no image in here";
    auto resetTable = [] {
        for (int k = 0; k < kMaxHeaderCards; ++k)
            g_HeaderCards[k] = "OLD " + std::to_string(k);
        g_HeaderCardCount = 3;
    };

    // Read here, then read ahead: the same image, scale, values and header table afterwards.
    resetTable();
    RowImage here;
    ASSERT_TRUE(MeasureRun::Load(good, here));
    const std::vector<std::string> tableHere(g_HeaderCards, g_HeaderCards + kMaxHeaderCards);
    const int countHere = g_HeaderCardCount;
    ASSERT_GT(countHere, 3);
    resetTable();
    RowLoader loader;
    loader.Start(good);
    RowImage ahead;
    ASSERT_TRUE(loader.Take(good, ahead));
    EXPECT_EQ(std::vector<std::string>(g_HeaderCards, g_HeaderCards + kMaxHeaderCards), tableHere);
    EXPECT_EQ(g_HeaderCardCount, countHere);
    EXPECT_EQ(ahead.scale, here.scale);
    ASSERT_EQ(ahead.image->imageSize, here.image->imageSize);
    EXPECT_EQ(std::memcmp(ahead.image->imageData, here.image->imageData, size_t(here.image->imageSize)), 0);

    // A file that cannot be read: its readers' messages come when the row is taken, as a read here
    // shows them.
    std::vector<std::string> expected;
    {
        RecordedMessages messages;
        RowImage row;
        EXPECT_FALSE(MeasureRun::Load(bad, row));
        expected = RecordedMessages::list();
    }
    ASSERT_FALSE(expected.empty());
    {
        RecordedMessages messages;
        loader.Start(bad);
        RowImage row;
        EXPECT_TRUE(RecordedMessages::list().empty());
        EXPECT_FALSE(loader.Take(bad, row));
        EXPECT_EQ(RecordedMessages::list(), expected);
    }
    // A read ahead that is not taken shows nothing; another path is read here.
    {
        RecordedMessages messages;
        loader.Start(bad);
        RowImage row;
        EXPECT_TRUE(loader.Take(good, row));
        EXPECT_TRUE(RecordedMessages::list().empty());
        loader.Start(bad);
        loader.Cancel();
        EXPECT_TRUE(RecordedMessages::list().empty());
    }
}

// The failures of a run without questions: a file written long ago is reported at once; a file
// just written is held back (passed over, then read again once it has changed and then not changed
// for the quiet time, or stayed unchanged for the settle time, and reported only then); a reported
// file is passed over until it changes.
TEST(MeasureRunTest, FailedReadsAreHeldBackWhileTheFileMayStillChange)
{
    testsupport::TempDir dir;
    const std::string oldFile = dir.file("old.fit"), fresh = dir.file("fresh.fit");
    std::ofstream(oldFile) << "bad";
    std::ofstream(fresh) << "half";
    const timespec past[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, oldFile.c_str(), past, 0));
    FailedReads reads(std::chrono::milliseconds(1000));

    EXPECT_TRUE(reads.Settled(oldFile));
    reads.Remember(oldFile, true);
    EXPECT_TRUE(reads.PassOver(oldFile));
    EXPECT_FALSE(reads.HeldBack());

    EXPECT_FALSE(reads.Settled(fresh));
    reads.Remember(fresh, false);
    EXPECT_TRUE(reads.HeldBack());
    EXPECT_TRUE(reads.PassOver(fresh));
    const auto quiet = std::chrono::milliseconds(250);
    EXPECT_FALSE(reads.HeldBackDue(quiet));
    // Changed: due once it has not changed for the quiet time (a file written again and again is
    // not read at each write), and read again; still failing, held back again from now.
    std::ofstream(fresh, std::ios::app) << " more";
    EXPECT_FALSE(reads.HeldBackDue(quiet));
    EXPECT_FALSE(reads.PassOver(fresh));
    std::this_thread::sleep_for(2 * quiet);
    EXPECT_TRUE(reads.HeldBackDue(quiet));
    EXPECT_FALSE(reads.Settled(fresh));
    reads.Remember(fresh, false);
    EXPECT_TRUE(reads.PassOver(fresh));
    // Unchanged for the settle time: due, read again, and its failure now reported.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!reads.HeldBackDue(quiet) && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(reads.HeldBackDue(quiet));
    EXPECT_FALSE(reads.PassOver(fresh));
    EXPECT_TRUE(reads.Settled(fresh));
    reads.Remember(fresh, true);
    EXPECT_TRUE(reads.PassOver(fresh));
    EXPECT_FALSE(reads.HeldBack());

    // A reported file that changes is read again; one that is read is forgotten.
    std::ofstream(oldFile, std::ios::app) << "!";
    EXPECT_FALSE(reads.PassOver(oldFile));
    reads.Forget(oldFile);
    reads.Forget(fresh);
    EXPECT_EQ(reads.Count(), 0u);
}

TEST(MeasureRunTest, RowRuleOfAnUnmarkedRun)
{
    ImageProp measured;
    measured.fwhm = 2;
    measured.scale = 1;
    measured.darkFrame = "/d/dark.fit";
    EXPECT_FALSE(RowNeedsMeasuring(measured, "/d/dark.fit", true));
    EXPECT_TRUE(RowNeedsMeasuring(measured, "/d/Dark.fit", true));  // compared exactly
    EXPECT_TRUE(RowNeedsMeasuring(measured, "", false));
    measured.scale = -1;
    EXPECT_TRUE(RowNeedsMeasuring(measured, "/d/dark.fit", true));
    EXPECT_FALSE(RowNeedsMeasuring(measured, "/d/dark.fit", false));
    measured.fwhm = -1;
    EXPECT_TRUE(RowNeedsMeasuring(measured, "/d/dark.fit", false));
    EXPECT_EQ(DarkSetting(true, "/d/dark.fit"), "/d/dark.fit");
    EXPECT_EQ(DarkSetting(false, "/d/dark.fit"), "");
}

TEST_F(MeasureAllTest, AnExceptionIsReportedWithItsOperationAndStep)
{
    auto dlg = Start();  // installs the program's message hook
    const char* step = "Enter";
    const bool ok = RunGuarded("OnMeasureAll", step, [&] {
        step = "LoadImage";
        throw std::runtime_error("boom");
    });
    EXPECT_FALSE(ok);
    ASSERT_EQ(feedback.messages.size(), 1u);
    EXPECT_EQ(feedback.messages[0].caption, "Quarvex Error");
    EXPECT_EQ(feedback.messages[0].text.rfind("Critical error has occurred in: OnMeasureAll\nLoadImage", 0), 0u);
    EXPECT_EQ(feedback.messages[0].icon, MsgIcon::Error);
}

}  // namespace
