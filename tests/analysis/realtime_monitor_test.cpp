// Real-time monitoring inside one process: camera events reach the main window through the hidden
// real-time window, the camera software's objects are in-process stand-ins, and the real-time
// windows are small receivers with the viewers' titles.
#include "analysis/brellin_dlg.h"
#include "analysis/command_ids.h"
#include "analysis/realtime_dlg.h"
#include "analysis/realtime_step.h"
#include "platform/automation/core/class_objects.h"
#include "platform/automation/core/connection_points.h"
#include "platform/desktop/window_messages.h"
#include "tests/analysis/analysis_fixture.h"
#include "tests/analysis/camera_event_counter.h"
#include "tests/engine/sources/fake_camera_objects.h"
#include "views/realtime_update.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QWidget>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

using sourcetest::FakeCcdSoftImage;
using sourcetest::FakeMaximDocument;
using sourcetest::PixelArray;

// What a receiver saw of one record.
struct Seen {
    // True when the record carried an image, that is, the cycle's map; false for a progress
    // record.
    bool map = false;
    int done = 0, total = 0;
    int starCount = 0;
    // Set only for map records; progress records leave them 0.
    int width = 0, height = 0;
    // The fourth model coefficient and the scale, copied from the update.
    double c3 = 0, scale = 0;
    int tag = 0;  // what the receiver's tagger said when the record came
};

// A top-level window with a real-time title that records the records it is sent.
class Receiver {
public:
    // Whether the program sends to this window depends on its title and on the receiver flag
    // passed to SetRealTimeReceiver.
    explicit Receiver(const char* title, bool receiver = true) : window_(std::make_unique<QWidget>())
    {
        window_->setWindowTitle(QString::fromLatin1(title));
        SetRealTimeReceiver(window_.get(), receiver);
        auto* map = new WindowMessageMap(window_.get());
        map->On(WM_CAMERA_EVENT, [this](WParam, LParam lParam) -> LResult {
            // The update is reached through lParam; its values are copied into a Seen rather than
            // keeping the pointer.
            const auto* u = reinterpret_cast<const RealTimeUpdate*>(lParam);
            Seen s;
            s.map = u->image != nullptr;
            s.done = u->imagesDone;
            s.total = u->imagesTotal;
            s.starCount = u->starCount;
            s.c3 = u->coeffs[3];
            s.scale = u->scale;
            if (u->image) {
                s.width = u->image->width;
                s.height = u->image->height;
            }
            // Asked at the moment the record arrives, so a test can capture state as it was when
            // the record was sent.
            if (tagger)
                s.tag = tagger();
            seen.push_back(s);
            return 0;
        });
    }
    std::vector<Seen> seen;
    std::function<int()> tagger;

private:
    std::unique_ptr<QWidget> window_;
};

// A field of stars on a regular grid, so that every cell of the coverage check holds some.
ImagePtr GridField(int rows = 10, double fwhm = 3.0, int width = 512, int height = 512, uint32_t seed = 1)
{
    testsupport::StarFieldParams params;
    params.width = width;
    params.height = height;
    params.seed = seed;
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < rows; ++i)
            params.stars.push_back({30.0 + i * (width - 60.0) / (rows - 1), 30.0 + j * (height - 60.0) / (rows - 1),
                                    12000.0, fwhm});
    return testsupport::MakeStarField(params).image;
}

ImagePtr FieldOf(std::vector<testsupport::TrueStar> stars)
{
    testsupport::StarFieldParams params;
    params.stars = std::move(stars);
    // Only the stars are given; the image size is StarFieldParams' default.
    return testsupport::MakeStarField(params).image;
}

// CCDSoft's image object in this process: every creation hands out a new object showing `current`.
class CcdSoftStandIn {
public:
    // Showing `shown` (a grid field when none is given).
    explicit CcdSoftStandIn(const ImagePtr& shown = GridField())
    {
        // The image is shown before registering, so the very first object created already has
        // pixels.
        Show(shown.get());
        // Each creation is counted in `created`, which the tests use to count fetches, and gets a
        // new FakeCcdSoftImage copied from the current width, height and pixels.
        cookie_ = RegisterClassObject(ccdsoft::kImageProgId, [this](QrvxDispatch** object) {
            ++created;
            auto* image = new FakeCcdSoftImage;
            image->width = width_;
            image->height = height_;
            image->pixels = pixels_;
            *object = image->Dispatch();
            return S_OK;
        });
    }
    // Revoked on destruction so no later creation calls back into a destroyed instance.
    ~CcdSoftStandIn() { RevokeClassObject(cookie_); }
    // Only objects created after this call show the new image.
    void Show(const ImageHeader* image)
    {
        width_ = image->width;
        height_ = image->height;
        pixels_ = PixelsOf<int32_t>(image, VT_I4);
    }
    template <class T>
    static Variant PixelsOf(const ImageHeader* image, QrvxVarType vt)
    {
        std::vector<T> values;
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x)
                values.push_back(T(Row16(image, y)[x] + 100));  // the sources subtract 100
        // The values are in row order, y outer and x inner; a 16-bit pixel of 1000 is served as
        // 1100.
        return PixelArray<T>(vt, uint32_t(image->width), uint32_t(image->height), values);
    }
    int created = 0;

private:
    uint32_t cookie_ = 0;
    int32_t width_ = 0, height_ = 0;
    Variant pixels_;
};

// MaxIm DL's camera object: the connect value, the current document, the disconnect method and the
// event interface.
class FakeMaximCamera : public DispatchObject {
public:
    ConnectionPoints points{{maxim::camera::kEventIid}};
    // The last value written to kConnectValue, or -1 if it did not convert to an integer.
    int connectValue = 0;
    int disconnects = 0;
    int documentReads = 0;
    bool refuseAdvise = false;
    QrvxDispatch* document = nullptr;  // one reference held

    // Raises kNotify with a short 1 on every sink advised on the event interface.
    void Fire() { points.Fire(maxim::camera::kEventIid, maxim::camera::kNotify, {Variant::I2(1)}); }

protected:
    // Drops the sinks and releases the one document reference the camera holds.
    ~FakeMaximCamera() override
    {
        points.Clear();
        if (document)
            document->vtbl->Release(document);
    }
    HRESULT Invoke(DISPID dispid, uint16_t flags, Variant* args, uint32_t argCount, Variant& result) override
    {
        HRESULT hr = S_OK;
        // Checked before the connection points, so with refuseAdvise an advise fails with
        // CONNECT_E_CANNOTCONNECT and no sink is added.
        if (dispid == kDispidAdvise && refuseAdvise)
            return CONNECT_E_CANNOTCONNECT;
        // Calls meant for the connection points are answered there with their own result; only the
        // remaining dispids reach the switch.
        if (points.HandleInvoke(dispid, flags, args, argCount, result, hr))
            return hr;
        switch (dispid) {
        case maxim::camera::kConnectValue:
            // ExpectCall checks the call kind and the argument count against what this member
            // takes.
            ExpectCall(flags, DISPATCH_PROPERTYPUT, argCount, 1);
            connectValue = args[0].ToInt32().value_or(-1);
            return S_OK;
        case maxim::camera::kDocument:
            ExpectCall(flags, DISPATCH_PROPERTYGET, argCount, 0);
            ++documentReads;
            // Each read is counted, so a test can see one document read per handled event.
            result = Variant::Dispatch(document);
            return S_OK;
        case maxim::camera::kDisconnect:
            ExpectCall(flags, DISPATCH_METHOD, argCount, 0);
            ++disconnects;
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }
};

// Serves "Maxim.CCDCamera" in this process; every creation makes a new camera, kept in `cameras`.
class MaximStandIn {
public:
    // A document must already be shown before cameras are created for them to have one; each
    // camera gets its own added reference to it.
    explicit MaximStandIn(bool refuseAdvise = false) : refuseAdvise_(refuseAdvise)
    {
        cookie_ = RegisterClassObject(maxim::kCameraProgId, [this](QrvxDispatch** object) {
            auto* camera = new FakeMaximCamera;
            camera->refuseAdvise = refuseAdvise_;
            if (document_) {
                document_->AddRef();
                camera->document = document_->Dispatch();
            }
            // The extra reference keeps each camera alive in `cameras` after the client releases
            // it; the destructor gives it back.
            camera->AddRef();
            cameras.push_back(camera);
            *object = camera->Dispatch();
            return S_OK;
        });
    }
    ~MaximStandIn()
    {
        RevokeClassObject(cookie_);
        for (FakeMaximCamera* c : cameras)
            c->Release();
        if (document_)
            document_->Release();
    }
    // Cameras created later get this document; cameras already made keep the one they had.
    void Show(const ImageHeader* image)
    {
        document_ = new FakeMaximDocument;
        document_->width = int16_t(image->width);
        document_->height = int16_t(image->height);
        document_->pixels = CcdSoftStandIn::PixelsOf<float>(image, VT_R4);
    }
    // Sinks are summed over every camera ever created, so a subscription left on an old camera
    // still counts.
    size_t Subscriptions() const
    {
        size_t n = 0;
        for (FakeMaximCamera* c : cameras)
            n += c->points.SinkCount(maxim::camera::kEventIid);
        return n;
    }
    std::vector<FakeMaximCamera*> cameras;

private:
    bool refuseAdvise_;
    FakeMaximDocument* document_ = nullptr;
    uint32_t cookie_ = 0;
};

class RealTimeTest : public AnalysisTest {
protected:
    // The desktop and class directories point at this test's temporary folders, and the global
    // cycle collection is cleared so no cycle carries over between tests.
    void SetUp() override
    {
        AnalysisTest::SetUp();
        setenv("QRVX_DESKTOP_DIR", desktop_.path().c_str(), 1);
        setenv("QRVX_CLASS_DIR", classes_.path().c_str(), 1);
        g_RealTimeStarColl.reset();
        Write("In Arcseconds", "0");
    }
    void TearDown() override
    {
        g_RealTimeStarColl.reset();
        unsetenv("QRVX_DESKTOP_DIR");
        unsetenv("QRVX_CLASS_DIR");
        AnalysisTest::TearDown();
    }

    // The camera source and the averaging count are written before the dialog starts, which reads
    // them.
    std::unique_ptr<CBrellinDlg> Start(int cameraSoftware, int imagesToAverage = 1)
    {
        Write("Camera Software", std::to_string(cameraSoftware));
        Write("Images to Average", std::to_string(imagesToAverage));
        return AnalysisTest::Start();
    }
    // An event from the relay: sent to the real-time window.
    static void RelayEvent(CBrellinDlg& dlg, WParam event = 21, LParam camera = 0)
    {
        // Sent synchronously to the real-time window, so the event has been handled when this
        // returns.
        SendMessage(dlg.RealTime().Window(), WM_CAMERA_EVENT, event, camera);
    }
    // The check mark of a menu command as its menu shows it.
    static bool Checked(CBrellinDlg& dlg, int id)
    {
        // Emitting aboutToShow lets whatever is connected to it set the check marks first; an
        // action whose parent is not a QMenu is read as it is.
        QAction* action = dlg.Action(id);
        if (auto* menu = qobject_cast<QMenu*>(action->parent()))
            emit menu->aboutToShow();
        return action->isCheckable() && action->isChecked();
    }

    testsupport::TempDir desktop_;
    testsupport::TempDir classes_;
};

TEST_F(RealTimeTest, CycleOfThreeSendsProgressThenTheMapAndStartsAgain)
{
    CcdSoftStandIn ccd;
    auto dlg = Start(kCameraCcdSoft, 3);
    Receiver map("Quarvex Viewer - Averaging: 0 of 3");
    // A receiver whose title differs only in case still receives every record.
    Receiver knobs("collimation viewer");  // the prefix is compared without regard to case

    // Three images make one cycle: progress 1 of 3, progress 2 of 3, then the map.
    for (int i = 0; i < 3; ++i)
        RelayEvent(*dlg);
    ASSERT_EQ(map.seen.size(), 3u);
    EXPECT_FALSE(map.seen[0].map);
    EXPECT_EQ(map.seen[0].done, 1);
    EXPECT_EQ(map.seen[0].total, 3);
    EXPECT_FALSE(map.seen[1].map);
    EXPECT_EQ(map.seen[1].done, 2);
    const Seen& result = map.seen[2];
    EXPECT_TRUE(result.map);
    EXPECT_EQ(result.total, 3);
    EXPECT_EQ(result.width, 512);
    EXPECT_EQ(result.height, 512);
    EXPECT_NEAR(result.c3, 3.0, 0.3);
    const int cycleStars = g_RealTimeStarColl->starCount;
    EXPECT_EQ(result.starCount, cycleStars);
    // Each grid has 100 stars, so more than 240 means over 80 found in each of the three images.
    EXPECT_GT(cycleStars, 3 * 80);  // three images' stars
    EXPECT_EQ(knobs.seen.size(), 3u);
    EXPECT_EQ(dlg->averagingIndex, 0);
    EXPECT_EQ(dlg->timedMessage.Text(), "");

    // The fourth image starts a new cycle with a new collection.
    RelayEvent(*dlg);
    ASSERT_EQ(map.seen.size(), 4u);
    EXPECT_FALSE(map.seen[3].map);
    EXPECT_EQ(map.seen[3].done, 1);
    // The fourth image has a new collection holding only its own stars; the images are identical,
    // so three times its count equals the cycle's.
    EXPECT_EQ(g_RealTimeStarColl->starCount * 3, cycleStars);
    EXPECT_EQ(ccd.created, 4);
    EXPECT_EQ(dlg->averagingIndex, 1);
}

TEST_F(RealTimeTest, EventsThatAreNotTakenFetchNothingAndKeepTheCycle)
{
    struct Case {
        const char* name;
        int source;
        const char* window;  // null: none
        bool receiver;
        WParam event;
        LParam camera;
    } cases[] = {
        {"autoguider", kCameraCcdSoft, "Quarvex 3-D Viewer - Averaging", true, 21, 1},
        {"no window", kCameraCcdSoft, nullptr, true, 21, 0},
        {"plain image viewer", kCameraCcdSoft, "Quarvex Viewer - m31.fit 512x512 (100%)", false, 21, 0},
        {"other title", kCameraCcdSoft, "Quarvex Viewer-x", true, 21, 0},
        {"relay event with the folder source", kCameraFolder, "Collimation Viewer", true, 21, 0},
        {"MaxIm event with the folder source", kCameraFolder, "Collimation Viewer", true, 0, 0},
    };
    CcdSoftStandIn ccd;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dlg = Start(c.source, 2);
        std::unique_ptr<Receiver> window;
        if (c.window)
            window = std::make_unique<Receiver>(c.window, c.receiver);
        RelayEvent(*dlg, c.event, c.camera);
        // The same `ccd` serves every case, so a count of 0 here shows that no case fetched an
        // image.
        EXPECT_EQ(ccd.created, 0);
        EXPECT_EQ(dlg->averagingIndex, 0);
        if (window) {
            EXPECT_TRUE(window->seen.empty());
        }
    }
}

TEST_F(RealTimeTest, QueuedEventsAreHandledOnce)
{
    CcdSoftStandIn ccd;
    auto dlg = Start(kCameraCcdSoft, 5);
    Receiver map("Quarvex 3-D Viewer - Averaging");
    for (int i = 0; i < 5; ++i)
        PostMessage(dlg->RealTime().Window(), WM_CAMERA_EVENT, 2, 0);
    QApplication::processEvents();
    // Only one fetch and one progress record (1 of 5) follow, so the queued events are handled as
    // one.
    EXPECT_EQ(ccd.created, 1);
    ASSERT_EQ(map.seen.size(), 1u);
    EXPECT_EQ(map.seen[0].done, 1);
    EXPECT_EQ(map.seen[0].total, 5);
}

TEST_F(RealTimeTest, EventArrivingWhileAnImageIsMeasuredIsHandledAfterIt)
{
    // Star detection keeps the window alive, so a MaxIm DL event queued now is delivered while the
    // relay's event is being measured. It must wait for that one: both work on the cycle's collection.
    CcdSoftStandIn ccd;
    auto dlg = Start(kCameraCcdSoft, 1);
    Receiver map("Quarvex Viewer - Real Time Monitor");
    // Each record is tagged with the number of fetches made when it arrived.
    map.tagger = [&] { return ccd.created; };
    PostMessage(dlg.get(), WM_MAXIM_EVENT, 0, 0);
    RelayEvent(*dlg);
    QApplication::processEvents();
    EXPECT_EQ(ccd.created, 2);
    ASSERT_EQ(map.seen.size(), 2u);
    EXPECT_TRUE(map.seen[0].map);
    EXPECT_EQ(map.seen[0].tag, 1);  // the second image was fetched only after the first's result
    EXPECT_TRUE(map.seen[1].map);
    // With one image per cycle, each image makes its own map from the same grid, so the star
    // counts match.
    EXPECT_EQ(map.seen[1].starCount, map.seen[0].starCount);
}

TEST_F(RealTimeTest, FitProblemsAreToldInTheTimedMessageAndTheMapStillGoes)
{
    std::vector<testsupport::TrueStar> corner, half;
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i)
            corner.push_back({30.0 + i * 12, 30.0 + j * 12, 12000, 3.0});
    for (int j = 0; j < 14; ++j)
        for (int i = 0; i < 10; ++i)
            half.push_back({30.0 + i * 20, 30.0 + j * 34, 12000, 3.0});
    // FWHM alternating between 2.5 and 5 px in bands of three columns: no smooth model fits.
    std::vector<testsupport::TrueStar> bands;
    for (int j = 0; j < 12; ++j)
        for (int i = 0; i < 12; ++i)
            bands.push_back({30.0 + i * 450.0 / 11, 30.0 + j * 450.0 / 11, 12000, (i / 3) % 2 ? 5.0 : 2.5});
    struct Case {
        const char* name;
        ImagePtr image;
        const char* message;  // "": none
        bool map;
    } cases[] = {
        {"uneven field", FieldOf(bands),
         "Image does not contain enough stars (or they are not spread out enough) for a good fit\r\nFit Error=1.0", true},
        {"no stars", FieldOf({}), "", false},
        {"few stars", FieldOf(corner), "Image does not contain enough stars for a good fit", true},
        {"stars on one side", FieldOf(half), "Stars are not spread out enough for a good fit", true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        CcdSoftStandIn ccd(c.image);
        auto dlg = Start(kCameraCcdSoft, 1);
        Receiver map("Quarvex Viewer - Real Time Monitor");
        RelayEvent(*dlg);
        EXPECT_EQ(ccd.created, 1);
        // The fit error's text ends with its value (two decimals) and "px".
        const std::string text = dlg->timedMessage.Text();
        // With the message "" this prefix check passes on any text.
        EXPECT_EQ(text.substr(0, std::strlen(c.message)), c.message);
        // Only the fit-error case may have text beyond its message, where the value and "px"
        // follow; for "" this requires empty text, and for the others text equal to the message.
        EXPECT_EQ(text.size() > std::strlen(c.message), std::string(c.message).find("Fit Error") != std::string::npos)
            << text;
        // An image without stars sends no record; every other case still sends its map.
        ASSERT_EQ(map.seen.size(), c.map ? 1u : 0u);
        EXPECT_EQ(dlg->averagingIndex, 0);
    }
}

TEST_F(RealTimeTest, FirstImageOfACycleStartsANewCollectionEvenWhenItFails)
{
    // A collection marked with a name stands for the previous cycle, so replacing it can be seen.
    g_RealTimeStarColl = std::make_unique<StarColl>();
    g_RealTimeStarColl->flattenerName = "previous cycle";
    RealTimeSettings settings;
    settings.inArcsecs = 1;
    settings.imagesToAverage = 2;
    // Getting the scale throws, so this image is not measured.
    settings.getDefaultScale = [](double&) { throw std::runtime_error("scale"); };
    RealTimeImage fetched;
    fetched.image = GridField(4);
    int index = 0;
    RealTimeOutcome out = RealTimeStep::Process(fetched, settings, index);
    EXPECT_FALSE(out.measured);
    EXPECT_TRUE(out.progress);
    // The failed first image still advances the cycle to 1 and reports progress.
    EXPECT_EQ(index, 1);
    ASSERT_TRUE(g_RealTimeStarColl);
    // The marked collection was replaced by a new one even though the image failed.
    EXPECT_EQ(g_RealTimeStarColl->flattenerName, "");
    StarColl* cycle = g_RealTimeStarColl.get();

    // The cycle's second image joins the same collection; its failed partner takes no part.
    settings.getDefaultScale = [](double& scale) { scale = 1.5; };
    fetched.image = GridField(4);
    out = RealTimeStep::Process(fetched, settings, index);
    EXPECT_TRUE(out.measured);
    EXPECT_TRUE(out.map);
    EXPECT_EQ(out.update.scale, 1.5);
    EXPECT_EQ(g_RealTimeStarColl.get(), cycle);
    EXPECT_EQ(out.update.starCount, cycle->starCount);
    // Two images complete the cycle, so the index returns to 0 and the map goes out.
    EXPECT_EQ(index, 0);
}

TEST_F(RealTimeTest, FewerImagesToAverageEndTheRunningCycleAtOnce)
{
    CcdSoftStandIn ccd;
    auto dlg = Start(kCameraCcdSoft, 5);
    Receiver map("Quarvex Viewer - x");
    for (int i = 0; i < 3; ++i)
        RelayEvent(*dlg);
    EXPECT_TRUE(Checked(*dlg, ID_AVERAGE_5));
    // The cycle is at 3 of 5 when the count drops to 2.
    dlg->OnCommand(ID_AVERAGE_2);
    EXPECT_EQ(dlg->imagesToAverage, 2);
    EXPECT_TRUE(Checked(*dlg, ID_AVERAGE_2));
    EXPECT_FALSE(Checked(*dlg, ID_AVERAGE_5));
    RelayEvent(*dlg);
    ASSERT_EQ(map.seen.size(), 4u);
    // The next image ends the running cycle at once with a map and resets the index.
    EXPECT_TRUE(map.seen[3].map);
    EXPECT_EQ(dlg->averagingIndex, 0);
    RelayEvent(*dlg);
    // The image after that starts a new cycle of two.
    EXPECT_EQ(map.seen.back().done, 1);
    EXPECT_EQ(map.seen.back().total, 2);
}

// ------------------------------------------------------------------------------------------------
// The monitor folder

class MonitorFolderTest : public RealTimeTest {
protected:
    // The trailing separator matches how the folder is written to the settings.
    std::string Folder() const { return files.path() + "/"; }
    // Writes a star field into the folder the way a camera program does: a temporary name, then
    // renamed into place.
    void Deliver(const std::string& name, uint32_t seed)
    {
        ImagePtr field = GridField(10, 3.0, 512, 512, seed);
        ASSERT_TRUE(testsupport::WriteFits(field.get(), staging_.file(name)));
        std::filesystem::rename(staging_.file(name), Folder() + name);
    }
    static bool Exists(const std::string& path) { return std::filesystem::exists(path); }
    testsupport::TempDir staging_;
};

TEST_F(MonitorFolderTest, AutoDeleteRemovesExactlyTheMeasuredNewFile)
{
    ImagePtr old = GridField();
    ASSERT_TRUE(testsupport::WriteFits(old.get(), Folder() + "before.fit"));
    // Older than anything delivered later.
    std::filesystem::last_write_time(Folder() + "before.fit",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    Write("Monitor Folder", Folder());
    Write("Monitor Auto Delete", "1");
    auto dlg = Start(kCameraFolder, 1);
    ASSERT_TRUE(dlg->RealTime().Window()->Watch().IsRunning());
    CameraEventCounter events(dlg->RealTime().Window());
    auto map = std::make_unique<Receiver>("Quarvex Viewer - Real Time Monitor");

    Deliver("new1.fit", 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !map->seen.empty(); }, 30000));
    EXPECT_TRUE(map->seen[0].map);
    // The newly delivered file is measured and deleted; the older file stays.
    EXPECT_FALSE(Exists(Folder() + "new1.fit"));
    EXPECT_TRUE(Exists(Folder() + "before.fit"));
    // The deletion is a change of the folder too: its event must not make the old file measured.
    const int afterDelivery = events.count;
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.count > afterDelivery; }, 30000));
    EXPECT_EQ(map->seen.size(), 1u);
    EXPECT_TRUE(Exists(Folder() + "before.fit"));

    // With only a plain image viewer open nothing is read and nothing deleted.
    map.reset();
    Receiver plain("Quarvex Viewer - new2.fit 512x512 (100%)", false);
    const int beforeNew2 = events.count;
    Deliver("new2.fit", 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.count > beforeNew2; }, 30000));
    EXPECT_TRUE(Exists(Folder() + "new2.fit"));
    EXPECT_TRUE(plain.seen.empty());
}

TEST_F(MonitorFolderTest, WithoutAutoDeleteTheNewestFileIsMeasuredAndKept)
{
    ImagePtr old = GridField();
    ASSERT_TRUE(testsupport::WriteFits(old.get(), Folder() + "before.fit"));
    Write("Monitor Folder", Folder());
    Write("Monitor Auto Delete", "0");
    auto dlg = Start(kCameraFolder, 1);
    Receiver map("Quarvex Viewer - Real Time Monitor");
    // The watcher's event, as it posts it: the newest file, here the one that was there, is read.
    PostMessage(dlg->RealTime().Window(), WM_CAMERA_EVENT, 2, 0);
    QApplication::processEvents();
    ASSERT_EQ(map.seen.size(), 1u);
    EXPECT_TRUE(map.seen[0].map);
    // With auto delete off the measured file stays.
    EXPECT_TRUE(Exists(Folder() + "before.fit"));
}

TEST(MonitorFolder, DeletesOnlyNewUnchangedFilesOfItsFolder)
{
    testsupport::TempDir dir;
    const std::string folder = dir.path() + "/";
    auto write = [](const std::string& path, const char* text) {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fputs(text, f);
        std::fclose(f);
    };
    // Written before Begin, so the monitor counts it as old.
    write(folder + "old.fit", "old");
    MonitorFolder monitor;
    monitor.Begin(folder);
    write(folder + "new.fit", "new");
    write(folder + "changed.fit", "one");

    const FileStamp oldStamp = StampOf(folder + "old.fit");
    EXPECT_FALSE(monitor.IsNewFile(folder + "old.fit", oldStamp));
    EXPECT_FALSE(monitor.DeleteMeasured(folder + "old.fit", oldStamp));
    EXPECT_TRUE(std::filesystem::exists(folder + "old.fit"));

    // Rewritten after it was read: kept.
    const FileStamp read = StampOf(folder + "changed.fit");
    write(folder + "changed.fit", "two, longer");
    EXPECT_FALSE(monitor.DeleteMeasured(folder + "changed.fit", read));
    EXPECT_TRUE(std::filesystem::exists(folder + "changed.fit"));

    // A file outside the folder is never touched.
    testsupport::TempDir other;
    write(other.file("x.fit"), "x");
    EXPECT_FALSE(monitor.DeleteMeasured(other.file("x.fit"), StampOf(other.file("x.fit"))));
    // The path starts with the folder's text but "../" leads out of it, and it is refused.
    EXPECT_FALSE(monitor.DeleteMeasured(folder + "../" + "x.fit", StampOf(other.file("x.fit"))));

    const FileStamp fresh = StampOf(folder + "new.fit");
    EXPECT_TRUE(monitor.IsNewFile(folder + "new.fit", fresh));
    // Once taken the file no longer counts as new, but it can still be deleted with the same
    // stamp.
    monitor.MarkTaken(folder + "new.fit", fresh);
    EXPECT_FALSE(monitor.IsNewFile(folder + "new.fit", fresh));
    EXPECT_TRUE(monitor.DeleteMeasured(folder + "new.fit", fresh));
    EXPECT_FALSE(std::filesystem::exists(folder + "new.fit"));
}

TEST(MonitorFolder, FolderWithoutItsSeparatorStillTakesAndDeletesNewFiles)
{
    testsupport::TempDir dir;
    // No trailing separator.
    const std::string folder = dir.path();  // as a hand-edited "Monitor Folder" may hold it
    MonitorFolder monitor;
    monitor.Begin(folder);
    ImagePtr field = GridField(10, 3.0, 256, 256, 5);
    ASSERT_TRUE(testsupport::WriteFits(field.get(), folder + "/new.fit"));

    RealTimeImage fetched = RealTimeStep::Fetch(kCameraFolder, kFolderEvent, nullptr, folder, &monitor, true);
    ASSERT_TRUE(fetched.image);
    // The fetched path joins the folder and the name with a single "/".
    EXPECT_EQ(fetched.path, folder + "/new.fit");
    EXPECT_TRUE(monitor.DeleteMeasured(fetched.path, fetched.stamp));
    EXPECT_FALSE(std::filesystem::exists(folder + "/new.fit"));
    // A sibling folder whose name starts with the monitored one's is not inside it.
    testsupport::TempDir base;
    std::filesystem::create_directory(base.file("cam"));
    std::filesystem::create_directory(base.file("cam2"));
    MonitorFolder cam;
    cam.Begin(base.file("cam"));
    ASSERT_TRUE(testsupport::WriteFits(field.get(), base.file("cam2") + "/x.fit"));
    // "cam2" starts with "cam" but is a sibling, so its file is not new to the "cam" monitor.
    EXPECT_FALSE(cam.IsNewFile(base.file("cam2") + "/x.fit", StampOf(base.file("cam2") + "/x.fit")));
}

TEST(MonitorFolder, FileWrittenInPlaceIsMeasuredOnceAndDeletedOnceMeasured)
{
    testsupport::TempDir dir, staging;
    const std::string folder = dir.path() + "/";
    ImagePtr field = GridField(10, 3.0, 256, 256, 6);
    ASSERT_TRUE(testsupport::WriteFits(field.get(), staging.file("whole.fit")));
    std::ifstream in(staging.file("whole.fit"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Large enough that half the file is clearly incomplete.
    ASSERT_GT(bytes.size(), 10000u);
    MonitorFolder monitor;
    monitor.Begin(folder);

    // The camera program writes the file in place and pauses half way; its first event comes then.
    std::promise<void> halfWritten;
    std::thread writer([&] {
        FILE* f = std::fopen((folder + "frame.fit").c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size() / 2, f);
        std::fflush(f);
        halfWritten.set_value();
        // The writer pauses 1200 ms between the two halves.
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // the writer's own pause
        std::fwrite(bytes.data() + bytes.size() / 2, 1, bytes.size() - bytes.size() / 2, f);
        std::fclose(f);
    });
    halfWritten.get_future().wait();
    // Called while only half the file exists, yet the result below is the whole 256-wide image, so
    // the fetch yields the finished file.
    RealTimeImage fetched = RealTimeStep::Fetch(kCameraFolder, kFolderEvent, nullptr, folder, &monitor, true);
    // Joined after the fetch, so the writer's second half is written while the fetch is under way.
    writer.join();
    ASSERT_TRUE(fetched.image);
    EXPECT_EQ(fetched.image->width, 256);
    EXPECT_TRUE(monitor.DeleteMeasured(fetched.path, fetched.stamp));
    EXPECT_FALSE(std::filesystem::exists(folder + "frame.fit"));
    // The writer's later events find nothing more to measure.
    EXPECT_FALSE(RealTimeStep::Fetch(kCameraFolder, kFolderEvent, nullptr, folder, &monitor, true).image);
}

// ------------------------------------------------------------------------------------------------
// The camera-software choice and MaxIm DL

TEST_F(RealTimeTest, MaxImEventsAreMeasuredAndEachCountsOnceWhateverTheChoicesBefore)
{
    MaximStandIn maxim;
    ImagePtr field = GridField();
    maxim.Show(field.get());
    auto dlg = Start(kCameraCcdSoft, 1);
    Receiver map("Quarvex Viewer - Real Time Monitor");

    dlg->OnCommand(ID_MAXIM);
    ASSERT_EQ(maxim.cameras.size(), 1u);
    // Choosing this source creates one camera, writes 2 as its connect value and subscribes once.
    EXPECT_EQ(maxim.cameras[0]->connectValue, 2);
    EXPECT_EQ(maxim.Subscriptions(), 1u);
    dlg->OnCommand(ID_MAXIM);  // already chosen: nothing happens
    EXPECT_EQ(maxim.cameras.size(), 1u);

    // Generic keeps the connection; MaxIm DL chosen again connects anew, dropping the old one.
    feedback.folderAnswers.push_back(files.path());
    dlg->OnCommand(ID_GENERIC);
    EXPECT_EQ(dlg->cameraSoftware, kCameraFolder);
    EXPECT_EQ(dlg->monitorFolder, files.path() + "/");
    EXPECT_EQ(maxim.Subscriptions(), 1u);
    maxim.cameras[0]->Fire();  // with the folder source MaxIm DL's events are not taken
    EXPECT_TRUE(map.seen.empty());
    // Choosing again from the folder source stops the folder watch, disconnects the old camera
    // once and subscribes on a new camera, so the subscription total is still 1.
    dlg->OnCommand(ID_MAXIM);
    EXPECT_FALSE(dlg->RealTime().Window()->Watch().IsRunning());
    ASSERT_EQ(maxim.cameras.size(), 2u);
    EXPECT_EQ(maxim.cameras[0]->disconnects, 1);
    EXPECT_EQ(maxim.Subscriptions(), 1u);

    maxim.cameras[1]->Fire();
    // One event gives one document read and one map record of the 512-wide image.
    EXPECT_EQ(maxim.cameras[1]->documentReads, 1);
    ASSERT_EQ(map.seen.size(), 1u);
    EXPECT_TRUE(map.seen[0].map);
    EXPECT_EQ(map.seen[0].width, 512);

    // CCDSoft after Generic drops a connection that is still there.
    feedback.folderAnswers.push_back(files.path());
    dlg->OnCommand(ID_GENERIC);
    dlg->OnCommand(ID_CCDSOFT);
    EXPECT_EQ(dlg->cameraSoftware, kCameraCcdSoft);
    // Leaving through Generic to the CCDSoft choice drops the subscription and disconnects the
    // second camera.
    EXPECT_EQ(maxim.Subscriptions(), 0u);
    EXPECT_EQ(maxim.cameras[1]->disconnects, 1);
    EXPECT_FALSE(dlg->RealTime().MaximCamera());
    EXPECT_FALSE(dlg->RealTime().Window()->Watch().IsRunning());
    EXPECT_TRUE(feedback.messages.empty());
}

TEST_F(RealTimeTest, ClosingTheWindowDisconnectsFromMaxIm)
{
    MaximStandIn maxim;
    auto dlg = Start(kCameraCcdSoft, 1);
    dlg->OnCommand(ID_MAXIM);
    ASSERT_EQ(maxim.Subscriptions(), 1u);
    dlg->OnClose();
    EXPECT_EQ(maxim.Subscriptions(), 0u);
    EXPECT_EQ(maxim.cameras[0]->disconnects, 1);
    EXPECT_EQ(Read("Camera Software"), "1");
}

TEST_F(RealTimeTest, FailedMaxImConnectionsAreReportedAndKeepTheChoice)
{
    {
        SCOPED_TRACE("not running");
        // No class object is registered, so creating the camera fails.
        auto dlg = Start(kCameraCcdSoft, 1);
        dlg->OnCommand(ID_MAXIM);
        EXPECT_EQ(dlg->cameraSoftware, kCameraMaxIm);
        EXPECT_FALSE(dlg->RealTime().MaximCamera());
        ASSERT_EQ(feedback.messages.size(), 1u);
        EXPECT_EQ(feedback.messages[0].caption, "Quarvex: MaxIm DL Error");
        EXPECT_EQ(feedback.messages[0].text.rfind("Cannot connect to MaxIm DL. Is it installed and running?\r\nError: ", 0), 0u)
            << feedback.messages[0].text;
        EXPECT_EQ(feedback.messages[0].icon, MsgIcon::Warning);
        // The failed choice stays checked in the menu.
        EXPECT_TRUE(Checked(*dlg, ID_MAXIM));
        EXPECT_FALSE(Checked(*dlg, ID_CCDSOFT));
        EXPECT_FALSE(Checked(*dlg, ID_GENERIC));
        // Without a connection a MaxIm DL event gives no image.
        Receiver map("Quarvex Viewer - Real Time Monitor");
        // Sent to the main window itself; with no camera nothing is fetched and the cycle does not
        // move.
        SendMessage(dlg.get(), WM_MAXIM_EVENT, 0, 0);
        EXPECT_TRUE(map.seen.empty());
        EXPECT_EQ(dlg->averagingIndex, 0);
    }
    feedback.messages.clear();
    {
        SCOPED_TRACE("subscription refused");
        // The camera is created, but it refuses the advise.
        MaximStandIn maxim(true);
        auto dlg = Start(kCameraCcdSoft, 1);
        dlg->OnCommand(ID_MAXIM);
        EXPECT_FALSE(dlg->RealTime().MaximCamera());
        EXPECT_FALSE(dlg->RealTime().Maxim().sink);
        ASSERT_EQ(feedback.messages.size(), 1u);
        // Here the message has no error suffix.
        EXPECT_EQ(feedback.messages[0].text, "Cannot connect to MaxIm DL. Is it installed and running?");
        EXPECT_EQ(maxim.Subscriptions(), 0u);
    }
}

TEST_F(RealTimeTest, CancelledFolderChoiceKeepsSourceAndFolder)
{
    Write("Monitor Folder", "/somewhere/");
    auto dlg = Start(kCameraCcdSoft, 1);
    // No folder answer is queued, so the dialog is cancelled.
    dlg->OnCommand(ID_GENERIC);  // no scripted answer: cancelled
    ASSERT_EQ(feedback.folderDialogs.size(), 1u);
    EXPECT_EQ(feedback.folderDialogs[0], "Select Folder For Real-Time Images");
    EXPECT_EQ(dlg->cameraSoftware, kCameraCcdSoft);
    EXPECT_EQ(dlg->monitorFolder, "/somewhere/");
    EXPECT_FALSE(dlg->RealTime().Window()->Watch().IsRunning());
}

}  // namespace

// What one image goes through before its stars are collected: the dark frame is subtracted when
// reduction is on, a Bayer sensor's image is binned 2 x 2, and the record's scale is 0 unless
// arcseconds are shown. The image of a cycle's first image (of two) is the reduced one, unchanged.
TEST_F(RealTimeTest, ReductionBinningAndScaleOfOneImage)
{
    testsupport::TempDir dir;
    ImagePtr darkFrame(NewImage16(64, 48));
    // Every pixel of the dark frame is 300.
    FillImage(darkFrame.get(), 300);
    ASSERT_TRUE(testsupport::WriteFits(darkFrame.get(), dir.file("dark.fits")));
    struct Case {
        const char* name;
        int reduction;
        const char* sensor;
        int inArcsecs;
        uint16_t pixel;  // (0, 0) of the image the stars are taken from
        double scale;    // of the record
    };
    // The image: 2 x 2 cells of 1000, 2000, 3000, 4000 (top left, top right, bottom left, bottom right).
    const Case cases[] = {
        {"as it is", 0, "Monochrome", 0, 1000, 0},
        {"dark frame subtracted", 1, "Monochrome", 0, 700, 0},
        {"Bayer binned", 0, "Color (Bayer)", 0, 2500, 0},
        {"both", 1, "Bayer", 0, 2200, 0},
        {"arcseconds shown", 0, "Monochrome", 1, 1000, 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RealTimeImage fetched;
        fetched.image.reset(NewImage16(64, 48));
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                Row16(fetched.image.get(), y)[x] = uint16_t(1000 + 1000 * (x % 2) + 2000 * (y % 2));
        // The scale reaches the record only when arcseconds are shown: 2.5 in that case, 0
        // otherwise.
        fetched.scale = 2.5;
        RealTimeSettings settings;
        settings.reduction = c.reduction;
        settings.darkFramePath = dir.file("dark.fits");
        settings.sensorType = c.sensor;
        settings.inArcsecs = c.inArcsecs;
        // Two images to average, so this is the first of a cycle.
        settings.imagesToAverage = 2;
        int index = 0;
        RealTimeOutcome out = RealTimeStep::Process(fetched, settings, index);
        EXPECT_TRUE(out.measured);
        ASSERT_TRUE(out.mapImage);
        // 1000 minus the dark frame's 300 gives 700; binning averages the four to 2500; with both,
        // 2500 minus 300 gives 2200.
        EXPECT_EQ(Row16(out.mapImage.get(), 0)[0], c.pixel);
        EXPECT_EQ(out.update.scale, c.scale);
    }
}
