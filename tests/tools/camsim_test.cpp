// camsim end to end: this test process plays the programs. It starts camsim (as CCDSoft, or with
// --maxim as MaxIm DL) with its own desktop and class folders, creates the served objects through
// the dispatch driver, fetches images with the engine's camera sources, and receives camera events
// through the relay (a window titled "Oskavel RealTime" here) or through a connection point.
#include "engine/files/fits_file.h"
#include "engine/sources/camera_sources.h"
#include "platform/automation/core/automation_error.h"
#include "platform/automation/core/camera_software_ids.h"
#include "platform/automation/core/connection_points.h"
#include "platform/automation/core/dispatch.h"
#include "platform/automation/core/dispatch_object.h"
#include "platform/automation/core/remote_objects.h"
#include "platform/automation/remote_call_qt.h"
#include "platform/desktop/core/desktop_client.h"
#include "platform/desktop/endpoint_adapter.h"
#include "platform/desktop/window_messages.h"
#include "tests/support/automation_call.h"
#include "tests/support/star_field.h"
#include "tests/support_qt/camsim_process.h"
#include "tools/camsim/sim_window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QStatusBar>
#include <QTest>
#include <QProcess>
#include <QProcessEnvironment>
#include <QWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace std::chrono_literals;

namespace {

const std::string kBinaryDir = QRVX_BINARY_DIR;
constexpr double kScale9um1000mm = 1.856383256223867;

using testsupport::SpinUntil;
using CamSim = testsupport::CamSimProcess;

// An event receiver on the camera's connection point; `onNotify` runs inside the call, before
// camsim gets its answer.
class Sink : public DispatchObject {
public:
    std::vector<int> codes;
    std::function<void()> onNotify;

protected:
    HRESULT Invoke(DISPID dispid, uint16_t flags, Variant* args, uint32_t n, Variant&) override
    {
        if (dispid != maxim::camera::kNotify || !(flags & DISPATCH_METHOD) || n != 1) return DISP_E_MEMBERNOTFOUND;
        codes.push_back(args[0].ToInt32().value_or(-1));
        if (onNotify) onNotify();
        return S_OK;
    }
};

// The sample v + offset clamped, as the camera sources convert it.
bool SamplesMatch(const ImageHeader* got, const ImageHeader* file, int offset)
{
    if (!got || !file || got->width != file->width || got->height != file->height || got->nChannels != 1) return false;
    for (int y = 0; y < file->height; ++y)
        for (int x = 0; x < file->width; ++x)
            if (Row16(got, y)[x] != std::clamp(int(Row16(file, y)[x]) + offset, 0, 65535)) return false;
    return true;
}

class CamSimTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::EnterCamSimTest(temp_.path()); }
    void TearDown() override { testsupport::LeaveCamSimTest(); }

    // A non-square star field written as FITS with the keywords the camera sources read.
    std::string WriteField(const std::string& name, int width, int height)
    {
        testsupport::StarFieldParams params;
        params.width = width;
        params.height = height;
        // The background is low enough that subtracting the pedestal clamps it at 0, and one star is
        // saturated, so that adding the pedestal clamps it at 65535.
        params.background = 30;
        params.stars = {{width * 0.3, height * 0.4, 90000, 3}, {width * 0.7, height * 0.6, 20000, 4}};
        const testsupport::StarField field = testsupport::MakeStarField(params);
        const std::string lines[] = {"FOCALLEN = 1000.", "XPIXSZ = 9.", "YPIXSZ = 9.", "PEDESTAL = 50",
                                     "EGAIN = 1.5", "OBJECT = 'M 42 ''A'''"};
        const std::string path = temp_.file(name);
        EXPECT_EQ(1, SaveFITS(path, field.image.get(), 6, lines));
        return path;
    }
    static ImagePtr ReadFits(const std::string& path, double* scale = nullptr)
    {
        double s = 0;
        ImagePtr image(LoadFITS(path, &s, nullptr));
        if (scale) *scale = s;
        return image;
    }

    testsupport::TempDir temp_;
};

using testsupport::CodeOf;

}  // namespace

TEST_F(CamSimTest, BothProgramsFetchTheServedFileWithTheirKeywordRules)
{
    const std::string path = WriteField("field.fits", 120, 80);
    double fileScale = 0;
    const ImagePtr file = ReadFits(path, &fileScale);
    ASSERT_TRUE(file);
    CamSim ccd({"--fits", QString::fromStdString(path), "--no-relay"});
    CamSim mx({"--fits", QString::fromStdString(path), "--maxim"});
    ASSERT_TRUE(ccd.WaitServing(ccdsoft::kImageProgId));
    ASSERT_TRUE(mx.WaitServing(maxim::kCameraProgId));

    // CCDSoft: PEDESTAL added; E-GAIN is missing (an error), so the gain stays 1.
    double scale = -1, gain = -1;
    const ImagePtr ccdImage(GetCcdSoftImage(&scale, &gain));
    ASSERT_TRUE(ccdImage);
    EXPECT_TRUE(SamplesMatch(ccdImage.get(), file.get(), +50));
    EXPECT_DOUBLE_EQ(fileScale > 0 ? fileScale : kScale9um1000mm, scale);
    EXPECT_EQ(1.0, gain);
    // Asked again for the same exposure (its array built with the exposure was handed over above).
    const ImagePtr again(GetCcdSoftImage(&scale, &gain));
    ASSERT_TRUE(again);
    EXPECT_TRUE(SamplesMatch(again.get(), file.get(), +50));

    // MaxIm DL: the camera's document; PEDESTAL subtracted, EGAIN read.
    DispatchDriver camera;
    ASSERT_TRUE(camera.CreateDispatch(maxim::kCameraProgId));
    camera.SetProperty(maxim::camera::kConnectValue, Variant::I4(maxim::camera::kConnectValueAnalysis));
    Variant doc = camera.GetProperty(maxim::camera::kDocument, VT_DISPATCH);
    ASSERT_TRUE(doc.DispatchValue());
    DispatchDriver document(doc.DispatchValue(), false);
    // Keywords as typed values, found without regard to case.
    EXPECT_EQ("M 42 'A'", MaximKeyword(document, "object").StringView());
    const Variant pedestal = MaximKeyword(document, "Pedestal");
    EXPECT_EQ(VT_I4, pedestal.Type());
    EXPECT_EQ(50, pedestal.lVal);
    EXPECT_EQ(VT_R8, MaximKeyword(document, "EGAIN").Type());
    scale = -1;
    gain = -1;
    const ImagePtr mxImage(GetMaxImImage(document, &scale, &gain));
    ASSERT_TRUE(mxImage);
    EXPECT_FALSE(document);
    EXPECT_TRUE(SamplesMatch(mxImage.get(), file.get(), -50));
    EXPECT_EQ(kScale9um1000mm, scale);
    EXPECT_EQ(1.5, gain);
    camera.InvokeHelper(maxim::camera::kDisconnect, DISPATCH_METHOD, VT_EMPTY);
    // Closing while this program still holds the camera ends camsim cleanly.
    EXPECT_TRUE(mx.Close());
    EXPECT_TRUE(ccd.Close());
}

TEST_F(CamSimTest, DocumentListSubframeAndStatusBarAsTheTrackerReadsThem)
{
    const std::string path = WriteField("list.fits", 300, 200);
    CamSim mx({"--fits", QString::fromStdString(path), "--maxim", "--subframe", "10,20,30,40"});
    CamSim ccd({"--fits", QString::fromStdString(path), "--no-relay", "--subframe", "10,20,30,40"});
    ASSERT_TRUE(mx.WaitServing(maxim::kApplicationProgId));
    ASSERT_TRUE(ccd.WaitServing(ccdsoft::kImageProgId));

    DispatchDriver app;
    ASSERT_TRUE(app.CreateDispatch(maxim::kApplicationProgId));
    Variant docsValue = app.GetProperty(maxim::application::kDocuments, VT_DISPATCH);
    DispatchDriver docs(docsValue.DispatchValue(), false);
    ASSERT_EQ(2, docs.InvokeHelper(maxim::documents::kCount, DISPATCH_METHOD, VT_I4).lVal);
    struct Expected {
        const char* name;
        int preferred, width, height;
    };
    const Expected expected[] = {{"list.fits", 1, 300, 200}, {"Autoguider Image", 0, 160, 120}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        Variant item = docs.InvokeHelper(maxim::documents::kItem, DISPATCH_METHOD, VT_DISPATCH, {Variant::I4(i + 1)});
        DispatchDriver doc(item.DispatchValue(), false);
        EXPECT_EQ(expected[i].name, doc.GetProperty(maxim::document::kName, VT_BSTR).StringView());
        EXPECT_EQ(expected[i].preferred, doc.GetProperty(maxim::document::kPreferred, VT_I2).iVal);
        EXPECT_EQ(expected[i].width, doc.GetProperty(maxim::document::kWidth, VT_I2).iVal);
        EXPECT_EQ(expected[i].height, doc.GetProperty(maxim::document::kHeight, VT_I2).iVal);
        const Variant sub = doc.GetProperty(maxim::document::kSubframe);
        ASSERT_TRUE(sub.ArrayValue());
        ASSERT_EQ(4u, SafeArrayElementCount(sub.ArrayValue()));
        const QrvxVariant* sides = SafeArrayData<QrvxVariant>(sub.ArrayValue());
        const int want[4] = {10, 20, 40, 60};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(VT_I4, sides[k].vt);
            EXPECT_EQ(want[k], sides[k].lVal);
        }
    }
    EXPECT_EQ(DISP_E_BADINDEX,
              CodeOf([&] { docs.InvokeHelper(maxim::documents::kItem, DISPATCH_METHOD, VT_DISPATCH, {Variant::I4(3)}); }));

    const auto window = desktop::FindWindowByTitle(kSimWindowTitle);
    ASSERT_TRUE(window);
    const std::string status = desktop::GetChildText(window->endpoint, ccdsoft::kStatusBarClass).value_or("");
    EXPECT_NE(std::string::npos, status.find("(Box L:10 T:20 W:30 H:40)")) << status;
}

// camsim plays one camera program at a time, and each reports a camera event one way: CCDSoft
// through the relay, MaxIm DL to the subscribers of its camera. A program following either gets
// each exposure once, also with the relay registered; and each receiver fetches the image before
// it answers.
TEST_F(CamSimTest, EachCameraProgramReportsAnEventOneWay)
{
    // The relay registered in this test's class folder, as its installer does.
    QProcess reg;
    reg.start(QString::fromStdString(kBinaryDir + "/relay/wexolan-register"),
              {QString::fromStdString(kBinaryDir + "/relay/libwexolan.so")});
    ASSERT_TRUE(reg.waitForFinished(10000));
    ASSERT_EQ(0, reg.exitCode());
    const std::string path = WriteField("event.fits", 90, 70);

    // The analysis program's hidden real-time window: fetches the image while the relay waits.
    QWidget realTime;
    realTime.setWindowTitle("Oskavel RealTime");
    FindableWindow findable(&realTime, "Oskavel RealTime");
    ASSERT_TRUE(findable.IsRegistered());
    std::vector<std::pair<WParam, LParam>> relayed;
    int relayedWidth = 0;
    WindowMessageMap* map = new WindowMessageMap(&realTime);
    map->On(WM_CAMERA_EVENT, [&](WParam w, LParam l) -> LResult {
        relayed.emplace_back(w, l);
        double scale = 0, gain = 0;
        const ImagePtr image(GetCcdSoftImage(&scale, &gain));
        relayedWidth = image ? image->width : -1;
        return 0;
    });

    for (const bool playsMaxim : {false, true}) {
        for (const int camera : {0, 1}) {
            SCOPED_TRACE(std::string(playsMaxim ? "MaxIm DL" : "CCDSoft") + ", camera " + std::to_string(camera));
            QStringList args = {"--fits", QString::fromStdString(path), "--camera", QString::number(camera)};
            if (playsMaxim) args << "--maxim";
            CamSim sim(args);
            ASSERT_TRUE(sim.WaitServing(playsMaxim ? maxim::kCameraProgId : ccdsoft::kImageProgId));
            relayed.clear();
            relayedWidth = 0;

            // A subscriber of the camera's events: reads the camera's document inside Notify.
            DispatchDriver cam;
            AutomationError error(S_OK);
            EXPECT_EQ(playsMaxim, cam.CreateDispatch(maxim::kCameraProgId, &error));
            Sink* sink = new Sink;
            int sinkWidth = 0;
            uint32_t cookie = 0;
            if (playsMaxim) {
                cam.SetProperty(maxim::camera::kConnectValue, Variant::I4(maxim::camera::kConnectValueTracker));
                sink->onNotify = [&] {
                    Variant doc = cam.GetProperty(maxim::camera::kDocument, VT_DISPATCH);
                    DispatchDriver document(doc.DispatchValue(), false);
                    double scale = 0, gain = 0;
                    const ImagePtr image(GetMaxImImage(document, &scale, &gain));
                    sinkWidth = image ? image->width : -1;
                };
                ASSERT_EQ(S_OK, ConnectionAdvise(cam.Object(), maxim::camera::kEventIid, sink->Dispatch(), &cookie));
            } else {
                EXPECT_EQ(REGDB_E_CLASSNOTREG, error.Code());  // CCDSoft serves no camera object
            }

            ASSERT_TRUE(sim.TakeImage());
            const std::string report = sim.WaitForEventReport(1);
            if (playsMaxim) {
                EXPECT_NE(report.find(": 1 sink(s), relay not loaded"), std::string::npos) << report;
                EXPECT_TRUE(relayed.empty());
                EXPECT_EQ(std::vector<int>{camera == 0 ? 1 : 2}, sink->codes);
                EXPECT_EQ(90, sinkWidth);
                EXPECT_EQ(S_OK, ConnectionUnadvise(cam.Object(), maxim::camera::kEventIid, cookie));
                cam.InvokeHelper(maxim::camera::kDisconnect, DISPATCH_METHOD, VT_EMPTY);
            } else {
                EXPECT_NE(report.find(": 0 sink(s), relay called"), std::string::npos) << report;
                ASSERT_EQ(1u, relayed.size());
                EXPECT_EQ(21u, relayed[0].first);
                EXPECT_EQ(camera, relayed[0].second);
                EXPECT_EQ(90, relayedWidth);
            }
            sink->Release();
            EXPECT_TRUE(sim.Close());
        }
    }
}

TEST_F(CamSimTest, FolderImagesAreTakenInTurnOnePerEvent)
{
    ASSERT_EQ(0, mkdir(temp_.file("folder").c_str(), 0700));
    // Name order without regard to case: a.fits, B.fits, then c.txt (not an image, passed over).
    rename(WriteField("B.fits", 50, 40).c_str(), temp_.file("folder/B.fits").c_str());
    rename(WriteField("a.fits", 60, 40).c_str(), temp_.file("folder/a.fits").c_str());
    FILE* text = fopen(temp_.file("folder/c.txt").c_str(), "w");
    ASSERT_TRUE(text);
    fputs("not an image\n", text);
    fclose(text);
    CamSim sim({"--folder", QString::fromStdString(temp_.file("folder")), "--no-relay"});
    ASSERT_TRUE(sim.WaitServing(ccdsoft::kImageProgId));

    std::vector<int> widths;
    for (int event = 1; event <= 3; ++event) {
        ASSERT_TRUE(sim.TakeImage());
        ASSERT_NE(sim.WaitForEventReport(event), "");
        double scale = 0, gain = 0;
        const ImagePtr image(GetCcdSoftImage(&scale, &gain));
        widths.push_back(image ? image->width : -1);
    }
    EXPECT_EQ((std::vector<int>{60, 50, 60}), widths);
}

TEST_F(CamSimTest, InjectedFailuresArriveAsAutomationErrors)
{
    CamSim ccd({"--synthetic", "--no-relay", "--refuse", "CCDSoft.Image"});
    CamSim mx({"--synthetic", "--maxim", "--fail", "camera:32", "--fail", "camera:-20001"});
    ASSERT_TRUE(ccd.WaitServing(ccdsoft::kImageProgId));
    ASSERT_TRUE(mx.WaitServing(maxim::kCameraProgId));

    DispatchDriver image;
    AutomationError refused(S_OK);
    EXPECT_FALSE(image.CreateDispatch(ccdsoft::kImageProgId, &refused));
    EXPECT_EQ(E_FAIL, refused.Code());
    double scale = -1, gain = -1;
    EXPECT_EQ(nullptr, GetCcdSoftImage(&scale, &gain));
    EXPECT_EQ(0.0, scale);
    EXPECT_EQ(1.0, gain);

    DispatchDriver cam;
    ASSERT_TRUE(cam.CreateDispatch(maxim::kCameraProgId));
    try {
        cam.GetProperty(maxim::camera::kDocument, VT_DISPATCH);
        ADD_FAILURE() << "no error";
    } catch (const AutomationError& e) {
        EXPECT_EQ(E_FAIL, e.Code());
    }
    Sink* sink = new Sink;
    uint32_t cookie = 0;
    EXPECT_EQ(E_FAIL, ConnectionAdvise(cam.Object(), maxim::camera::kEventIid, sink->Dispatch(), &cookie));
    sink->Release();
    // The other members still answer.
    EXPECT_EQ(S_OK, CodeOf([&] { cam.SetProperty(maxim::camera::kConnectValue, Variant::I4(2)); }));
}

TEST_F(CamSimTest, AHangingServerFailsAfterTheCallBound)
{
    CamSim sim({"--synthetic", "--no-relay", "--hang", "image:109", "--hang-ms", "4000"});
    ASSERT_TRUE(sim.WaitServing(ccdsoft::kImageProgId));

    DispatchDriver image;
    ASSERT_TRUE(image.CreateDispatch(ccdsoft::kImageProgId));
    // The short bound for the hanging call only: a busy machine may take longer to create the object.
    SetRemoteCallBound(400ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RPC_E_TIMEOUT,
              CodeOf([&] { image.InvokeHelper(ccdsoft::image::kSelectMainCamera, DISPATCH_METHOD, VT_EMPTY); }));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 2000ms);
}

TEST_F(CamSimTest, TitleAndStatusLineShowWholeAtTheDefaultFont)
{
    // A short and a long file name: the window is wide enough for the title either way, and grows
    // with the status line.
    for (const std::string name : {"a.fits", "2024-10-03_NGC7000_Ha_300s_bin1_gain139_0042.fits"}) {
        SCOPED_TRACE(name);
        SimWindow window(std::make_shared<SimState>(SimSettings{}),
                         FrameSource(FrameSource::Kind::FitsFile, WriteField(name, 320, 200)), 0, 0, nullptr);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.TakeImage();
        QTest::qWait(20);
        const auto* status = window.statusBar()->findChild<QLabel*>();
        ASSERT_NE(status, nullptr);
        EXPECT_NE(status->text().indexOf(QString::fromStdString(name + "  (Box L:0 T:0 W:320 H:200)")), -1)
            << status->text().toStdString();
        const QFontMetrics metrics(status->font());
        EXPECT_GE(status->contentsRect().width(), metrics.horizontalAdvance(status->text()));
        EXPECT_LE(status->geometry().right(), window.statusBar()->width() - 1);

        // The title in the default font made bold (as title bars show it), and room for the title
        // bar's icon and three buttons, each about two lines wide with its padding.
        QFont titleFont = QApplication::font();
        titleFont.setBold(true);
        const QFontMetrics title(titleFont);
        EXPECT_GE(window.width(), title.horizontalAdvance(QString::fromLatin1(kSimWindowTitle)) + 8 * title.height());
    }
}

// The options are printed, and the program ends, without a window system.
TEST_F(CamSimTest, HelpNeedsNoDisplay)
{
    QProcess camsim;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    camsim.setProcessEnvironment(env);
    camsim.start(QString::fromStdString(kBinaryDir + "/tools/camsim/camsim"), {"--help"});
    ASSERT_TRUE(camsim.waitForFinished(30000));
    EXPECT_EQ(QProcess::NormalExit, camsim.exitStatus()) << camsim.readAllStandardError().toStdString();
    EXPECT_EQ(0, camsim.exitCode());
    const std::string help = camsim.readAllStandardOutput().toStdString();
    for (const char* option : {"--folder", "--interval", "--maxim", "--no-relay", "--hang"})
        EXPECT_NE(help.find(option), std::string::npos) << option << " missing in:\n" << help;
}
