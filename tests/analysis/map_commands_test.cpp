// The curvature-map commands through the main window: maps of the marked frames, the 3-D plot, the
// point-spread and wavefront maps, the real-time viewers, and a map viewer's next/previous requests.
#include "analysis/command_ids.h"
#include "analysis/image_list_model.h"
#include "analysis/map_commands.h"
#include "analysis/realtime_step.h"
#include "engine/files/fits_file.h"
#include "engine/image/image_header.h"
#include "platform/desktop/screen_metrics.h"
#include "platform/desktop/window_messages.h"
#include "tests/analysis/analysis_fixture.h"
#include "views/image_view.h"
#include "views/realtime_update.h"
#include "views/render3d/render_device.h"
#include "views/viewer.h"
#include "views/viewer_cascade.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QProgressBar>
#include <QTableView>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using testsupport::StarFieldParams;

const std::string kTestData = QRVX_TESTDATA_DIR;

// Relies on the main window `dlg_` and the open viewers that ViewerWindowsTest provides.
class MapCommandsTest : public ViewerWindowsTest {
protected:
    // A star field whose FWHM grows from 3 px at the centre towards the corners, on a regular grid
    // (perSide stars per side, shifted a little by the seed) that covers the frame (height 0: square).
    static StarFieldParams Field(uint32_t seed, int perSide = 12, int size = 512, int height = 0)
    {
        StarFieldParams params;
        params.width = size;
        params.height = height > 0 ? height : size;
        params.seed = seed;
        params.fwhmModel = {0, 0, 2e-8, 3.0, 0, 0};
        // For 512 pixels and 12 stars per side: (512 - 40) / 11 ≈ 42.9, so stars run from 20 to
        // about 492. With perSide 0, max(…, 1) avoids a division by zero and the loops add no
        // stars.
        const double stepX = (params.width - 40.0) / std::max(perSide - 1, 1);
        const double stepY = (params.height - 40.0) / std::max(perSide - 1, 1);
        for (int i = 0; i < perSide; ++i)
            for (int j = 0; j < perSide; ++j)
                params.stars.push_back({20 + i * stepX + seed % 3, 20 + j * stepY + (i % 2) * 3, 15000, 0});
        return params;
    }
    std::string WriteFrame(const std::string& name, const StarFieldParams& params)
    {
        auto field = testsupport::MakeStarField(params);
        // A failed write is recorded as a test failure, but the path is returned all the same.
        EXPECT_TRUE(testsupport::WriteFits(field.image.get(), files.file(name)));
        return files.file(name);
    }
    std::string WriteJunk(const std::string& name)
    {
        std::ofstream(files.file(name)) << "not an image";
        return files.file(name);
    }
    void OpenAndMark(const std::vector<std::string>& paths)
    {
        // The paths are queued as the answer to the next file dialog, which ID_OPEN shows.
        feedback.fileAnswers.push_back(paths);
        dlg_->OnCommand(ID_OPEN);
        // Every row is checked, including rows opened earlier, so tests delete rows they no longer
        // want.
        for (int row = 0; row < dlg_->Model()->rowCount(); ++row)
            dlg_->Model()->SetChecked(row, true);
    }
    int RowOf(const std::string& name) const
    {
        for (int row = 0; row < dlg_->Model()->rowCount(); ++row)
            if (dlg_->Model()->Prop(row)->fileName == name)
                return row;
        // -1 when no row holds that file name.
        return -1;
    }
    // Reads one 16-bit sample through Row16, with y selecting the row.
    static uint16_t Sample(const ImageHeader* image, int x, int y) { return Row16(image, y)[x]; }
};

TEST_F(MapCommandsTest, MenuTextsAndAcceleratorsOfTheMapCommands)
{
    struct Case {
        int id;
        const char* text;
        QKeySequence key;
    };
    for (const Case& c : {Case{ID_CURVATURE_MAP, "Curvature Ma&p", QKeySequence(Qt::CTRL | Qt::Key_2)},
                          Case{ID_3D_PLOT, "&3-D Plot", QKeySequence(Qt::CTRL | Qt::Key_3)},
                          Case{ID_REALTIME_MAP, "Curvature Ma&p...", QKeySequence(Qt::CTRL | Qt::Key_R)},
                          Case{ID_REALTIME_3D, "&3-D Curvature Plot...", QKeySequence()}}) {
        QAction* a = dlg_->Action(c.id);
        ASSERT_NE(a, nullptr) << c.text;
        EXPECT_EQ(a->text().toStdString(), c.text);
        EXPECT_EQ(a->shortcut(), c.key) << c.text;
        EXPECT_TRUE(dlg_->HasCommand(c.id)) << c.text;
    }
    // The wavefront and point-spread maps are reached only by their command ids.
    for (int id : {ID_WAVEFRONT_MAP, ID_PSF_MAP}) {
        EXPECT_EQ(dlg_->Action(id), nullptr);
        EXPECT_TRUE(dlg_->HasCommand(id));
    }
}

TEST_F(MapCommandsTest, OneFrameGivesAMapTitledByItsFileAtTheMapCascade)
{
    // 640 x 480, tilted: 1e-3 px per px to the right and 5e-4 upward put the model centre 1e-3 x 30000
    // = 30 px right of the chip centre and 15 px above it, at (350, 225).
    StarFieldParams field = Field(1, 12, 640, 480);
    // A tilt of 1e-3 and -5e-4 moves the model centre away from the chip centre, as worked out
    // above.
    field.fwhmModel = {1e-3, -5e-4, 5e-9, 3.0, 0, 0};
    OpenAndMark({WriteFrame("a.fit", field)});
    ASSERT_TRUE(dlg_->Commands().Run(ID_CURVATURE_MAP));

    ASSERT_EQ(Viewers().size(), 1u);
    CViewer* v = Viewers()[0];
    EXPECT_EQ(v->title, "a.fit");
    EXPECT_TRUE(v->isMap);
    EXPECT_FALSE(v->threeD);
    EXPECT_FALSE(v->realTime);
    EXPECT_EQ(v->imageCount, 1);
    EXPECT_GT(v->starCount, 100);
    // The first map run places the viewer at the first cascade step, (23, 23), and the shared
    // g_MapCascade holds that same point.
    EXPECT_EQ(QPoint(v->posX, v->posY), QPoint(23, 23));
    EXPECT_EQ(v->pos(), QPoint(23, 23));
    EXPECT_EQ(g_MapCascade, QPoint(23, 23));
    // The viewer holds a weak pointer to the image's row data, which must be the row's own object.
    EXPECT_EQ(v->imageProp.lock().get(), dlg_->Model()->Prop(0));
    // The model: 3 px at the centre, larger towards the corners; the map holds FWHM x 3276.
    EXPECT_NEAR(v->coeffs[3], 3.0, 0.3);
    EXPECT_GT(v->coeffs[2], 0);
    EXPECT_NEAR(v->axisX, 350, 7);
    EXPECT_NEAR(v->axisY, 225, 7);
    EXPECT_LT(v->fitError, 1.0);
    const ImageHeader* map = v->view->Image();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->width, 640);
    EXPECT_EQ(map->height, 480);
    EXPECT_EQ(map->nChannels, 1);
    // At the centre: 3 px × 3276 = 9828.
    EXPECT_NEAR(Sample(map, 320, 240), 9828, 1000);
    // Top right: 3 + 0.28 + 0.1 + 0.2 = 3.58 px; bottom left: 3 - 0.28 - 0.1 + 0.2 = 2.82 px.
    EXPECT_NEAR(Sample(map, 600, 40), 3.58 * 3276, 500);
    EXPECT_NEAR(Sample(map, 40, 440), 2.82 * 3276, 500);
    EXPECT_FALSE(dlg_->timedMessage.isVisible()) << dlg_->timedMessage.Text();
    // The progress bar is back at 0 once the run has ended.
    EXPECT_EQ(dlg_->Progress()->value(), 0);
}

TEST_F(MapCommandsTest, SeveralFramesOfMixedSizesAndTheThreeDimensionalPlot)
{
    // The 3-D plot needs a Direct3DRoot set on the application before the command runs.
    TheApp().direct3D = std::make_unique<Direct3DRoot>();
    OpenAndMark({WriteFrame("a.fit", Field(1)), WriteFrame("b.fit", Field(2)), WriteFrame("small.fit", Field(3, 6, 256))});
    ASSERT_TRUE(dlg_->Commands().Run(ID_3D_PLOT));

    ASSERT_EQ(Viewers().size(), 1u);
    CViewer* v = Viewers()[0];
    EXPECT_EQ(v->title, "Field Curvature Map");
    // The frame of another size is refused by the collection but still counted.
    EXPECT_EQ(v->imageCount, 3);
    EXPECT_GT(v->starCount, 200);
    // The map takes its 512-pixel width from the two frames of that size, not from the 256-pixel
    // frame.
    EXPECT_EQ(v->view->Image()->width, 512);
    EXPECT_TRUE(v->threeD);
    EXPECT_TRUE(v->view->threeD);
    EXPECT_TRUE(v->windowTitle().startsWith("Quarvex 3-D Viewer")) << v->windowTitle().toStdString();
}

TEST_F(MapCommandsTest, NoStarsOpensNothingAndFewStarsWarnButOpen)
{
    // Zero stars per side gives a field with no stars.
    StarFieldParams blank = Field(1, 0);
    OpenAndMark({WriteFrame("blank.fit", blank)});
    ASSERT_TRUE(dlg_->Commands().Run(ID_CURVATURE_MAP));
    EXPECT_TRUE(Viewers().empty());
    EXPECT_TRUE(dlg_->timedMessage.isVisible());
    EXPECT_EQ(dlg_->timedMessage.Text(), "No images to analyze!");
    EXPECT_EQ(g_MapCascade, QPoint(23, 23));  // advanced all the same

    // The blank row is removed so that OpenAndMark marks only the new frame.
    dlg_->Model()->DeleteRow(0);
    OpenAndMark({WriteFrame("few.fit", Field(2, 6))});
    ASSERT_TRUE(dlg_->Commands().Run(ID_CURVATURE_MAP));
    ASSERT_EQ(Viewers().size(), 1u);
    EXPECT_EQ(dlg_->timedMessage.Text(), "Image may not contain enough stars for a good fit");
    // The second run moves the viewer one more cascade step of 23, to (46, 46).
    EXPECT_EQ(Viewers()[0]->pos(), QPoint(46, 46));
}

// Presses Esc when the message about an unreadable file is shown.
class EscOnMessage : public RecordingFeedback {
public:
    explicit EscOnMessage(QObject* target) : target_(target) {}
    MsgAnswer MessageBox(QWidget* parent, const std::string& caption, const std::string& text, MsgButtons buttons,
                         MsgIcon icon) override
    {
        // The Esc is posted rather than sent, so the list receives it only after the message box
        // has returned and the run next processes events.
        QCoreApplication::postEvent(target_, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
        return RecordingFeedback::MessageBox(parent, caption, text, buttons, icon);
    }

private:
    QObject* target_;
};

TEST_F(MapCommandsTest, AnUnreadableFileIsReportedAndEscEndsTheRunWithTheImagesSoFar)
{
    OpenAndMark({WriteFrame("a.fit", Field(1)), WriteJunk("b.fit"), WriteFrame("c.fit", Field(2))});
    ASSERT_EQ(dlg_->Model()->Prop(1)->fileName, "b.fit");
    EscOnMessage esc(dlg_->List());
    SetFeedback(&esc);
    dlg_->Commands().Run(ID_CURVATURE_MAP);
    // The recording feedback is put back before `esc` goes out of scope.
    SetFeedback(&feedback);

    // The reader's own message comes first.
    ASSERT_FALSE(esc.messages.empty());
    EXPECT_EQ(esc.messages.back().caption, "Quarvex");
    EXPECT_EQ(esc.messages.back().text, "Cannot load image:" + files.file("b.fit"));
    EXPECT_EQ(esc.messages.back().icon, MsgIcon::Warning);
    ASSERT_EQ(Viewers().size(), 1u);
    // Only a.fit was measured: Esc ended the run before c.fit was read.
    EXPECT_EQ(Viewers()[0]->imageCount, 1);
    EXPECT_EQ(Viewers()[0]->title, "a.fit");
}

TEST_F(MapCommandsTest, PointSpreadMapIsFlatAndWavefrontMapIsDrawnFromARealFrame)
{
    const std::string frame = kTestData + "/rasa11-field-931x568.fits";
    ASSERT_TRUE(std::filesystem::exists(frame)) << "test frame missing: " << frame;
    OpenAndMark({frame});

    // These commands have no menu item, so they are sent as a WM_COMMAND message.
    SendMessage(dlg_.get(), WM_COMMAND, WParam(ID_PSF_MAP), 0);
    ASSERT_EQ(Viewers().size(), 1u);
    CViewer* psf = Viewers()[0];
    ASSERT_NE(psf->view->Image(), nullptr);
    // The point-spread map is 512 x 512 whatever the size of the 931 x 568 frame.
    EXPECT_EQ(psf->view->Image()->width, 512);
    EXPECT_EQ(psf->view->Image()->height, 512);
    EXPECT_FALSE(psf->isMap);
    EXPECT_FALSE(psf->threeD);
    EXPECT_FALSE(psf->logStretch);
    EXPECT_EQ(psf->gamma, 800);
    psf->OnCancel();
    // The deleted viewer is destroyed here, so the next Viewers() count sees only the wavefront
    // viewer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    SendMessage(dlg_.get(), WM_COMMAND, WParam(ID_WAVEFRONT_MAP), 0);
    ASSERT_EQ(Viewers().size(), 1u);
    CViewer* wave = Viewers()[0];
    EXPECT_TRUE(wave->isMap);
    const ImageHeader* map = wave->view->Image();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->width, 931);
    EXPECT_EQ(map->height, 568);
    EXPECT_EQ(wave->title, "rasa11-field-931x568.fits");
    // Both runs advanced the cascade, the point-spread map included, giving two steps of 23.
    EXPECT_EQ(g_MapCascade, QPoint(46, 46));
}

// The real frame with its focal-length card replaced by `card` (80 characters or fewer).
std::string WithFocalCard(const std::string& frame, const std::string& path, const std::string& card)
{
    std::ifstream in(frame, std::ios::binary);
    // The whole file is read into memory as bytes.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = bytes.find("FOCALLEN=");
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos)
        bytes.replace(at, 80, (card + std::string(80, ' ')).substr(0, 80));
    // The frame's checksum cards are left as they were, as a header editor leaves them.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST_F(MapCommandsTest, PointSpreadMapTakesTheFocalLengthFromTheHeaderElseTwoAndAHalfMetres)
{
    const std::string frame = kTestData + "/rasa11-field-931x568.fits";
    ASSERT_TRUE(std::filesystem::exists(frame)) << "test frame missing: " << frame;
    // Each call opens one file, collects every sample of its point-spread map row by row, closes
    // the viewer and deletes the row, so the next call starts from an empty list.
    auto psfOf = [&](const std::string& path) {
        OpenAndMark({path});
        SendMessage(dlg_.get(), WM_COMMAND, WParam(ID_PSF_MAP), 0);
        std::vector<uint16_t> samples;
        const std::vector<CViewer*> viewers = Viewers();
        EXPECT_EQ(viewers.size(), 1u);
        if (viewers.size() == 1 && viewers[0]->view->Image()) {
            const ImageHeader* im = viewers[0]->view->Image();
            for (int y = 0; y < im->height; ++y)
                samples.insert(samples.end(), Row16(im, y), Row16(im, y) + im->width);
            viewers[0]->OnCancel();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        dlg_->Model()->DeleteRow(0);
        return samples;
    };
    const auto header = psfOf(frame);  // 626.855 mm
    const auto metres = psfOf(WithFocalCard(frame, files.file("f2500.fits"), "FOCALLEN=                 2500"));
    const auto none = psfOf(WithFocalCard(frame, files.file("none.fits"), "COMMENT no focal length"));
    ASSERT_EQ(header.size(), 512u * 512u);
    // A frame with no focal length gives the same map as one stating 2500, so the default is 2500
    // mm.
    EXPECT_EQ(none, metres);
    EXPECT_NE(header, none);
}

TEST_F(MapCommandsTest, NextAndPreviousOnAPlotViewerDrawTheNeighbouringRowsSurface)
{
    TheApp().direct3D = std::make_unique<Direct3DRoot>();
    OpenAndMark({WriteFrame("a.fit", Field(1)), WriteFrame("b.fit", Field(2))});
    // Only a.fit is marked, so the plot starts on it and the next and previous requests move
    // through the rows.
    dlg_->Model()->SetChecked(RowOf("b.fit"), false);
    ASSERT_TRUE(dlg_->Commands().Run(ID_3D_PLOT));
    ASSERT_EQ(Viewers().size(), 1u);
    CViewer* v = Viewers()[0];
    ASSERT_EQ(v->title, "a.fit");
    ASSERT_TRUE(v->threeD);

    // Next from a.fit shows b.fit, and next from b.fit wraps round to a.fit.
    for (const char* shows : {"b.fit", "a.fit"}) {
        v->view->OnNextImage();
        // The next and previous requests arrive as posted events and are handled only here.
        QCoreApplication::sendPostedEvents();
        ASSERT_EQ(Viewers().size(), 1u);
        EXPECT_EQ(v->title, shows);
        EXPECT_TRUE(v->isMap);
        EXPECT_TRUE(v->threeD);
        EXPECT_EQ(v->imageProp.lock().get(), dlg_->Model()->Prop(RowOf(shows)));
        // The shown row becomes the only marked row.
        EXPECT_EQ(dlg_->MarkedRows(), std::vector<int>{RowOf(shows)});
    }
    v->view->OnPreviousImage();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(v->title, "b.fit");
    // The first plot, two nexts and one previous are four runs: 4 × 23 = 92.
    EXPECT_EQ(g_MapCascade, QPoint(92, 92));  // each run advances the cascade
}

TEST_F(MapCommandsTest, RealTimeViewersAskAboutAutoDeleteWithTheFolderSource)
{
    TheApp().direct3D = std::make_unique<Direct3DRoot>();
    dlg_->cameraSoftware = kCameraFolder;
    dlg_->monitorAutoDelete = 1;
    // Set to 2 so the test can see the cancelled run put it back to 0.
    dlg_->averagingIndex = 2;

    // Cancel: nothing opens, the setting stays; the cascade has advanced and the cycle restarts.
    feedback.answers.push_back(MsgAnswer::Cancel);
    ASSERT_TRUE(dlg_->Commands().Run(ID_REALTIME_MAP));
    EXPECT_TRUE(Viewers().empty());
    ASSERT_EQ(feedback.messages.size(), 1u);
    EXPECT_EQ(feedback.messages[0].text,
              "Do you want to automatically delete images captured by the camera after they are measured?");
    EXPECT_EQ(feedback.messages[0].buttons, MsgButtons::YesNoCancel);
    EXPECT_EQ(dlg_->monitorAutoDelete, 1);
    EXPECT_EQ(dlg_->averagingIndex, 0);
    // Nothing opened, yet the cascade moved one step.
    EXPECT_EQ(g_MapCascade, QPoint(23, 23));

    struct Case {
        int id;
        MsgAnswer answer;
        int autoDelete;
        const char* title;
    };
    // The answer No switches auto-delete off and Yes switches it on; each opens a real-time viewer
    // with the waiting title.
    for (const Case& c : {Case{ID_REALTIME_MAP, MsgAnswer::No, 0, "Quarvex Viewer - Waiting for image"},
                          Case{ID_REALTIME_3D, MsgAnswer::Yes, 1, "Quarvex 3-D Viewer - Waiting for image"}}) {
        feedback.answers.push_back(c.answer);
        ASSERT_TRUE(dlg_->Commands().Run(c.id));
        EXPECT_EQ(dlg_->monitorAutoDelete, c.autoDelete);
        CViewer* opened = nullptr;
        for (CViewer* v : Viewers())
            if (v->windowTitle() == c.title)
                opened = v;
        ASSERT_NE(opened, nullptr) << c.title;
        EXPECT_TRUE(opened->realTime);
        EXPECT_TRUE(opened->isMap);
        // A real-time viewer has no image until a captured frame arrives.
        EXPECT_EQ(opened->view->Image(), nullptr);
        EXPECT_TRUE(IsRealTimeReceiver(opened));
    }
    EXPECT_EQ(Viewers().size(), 2u);
    // The cancelled run and the two runs that opened viewers make three steps: 3 × 23 = 69.
    EXPECT_EQ(g_MapCascade, QPoint(69, 69));
}

}  // namespace
