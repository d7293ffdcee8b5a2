// MaximLink against camsim playing the first camera program: connected, lost, connected anew, and
// the program's choices made while the camera program is waited for or while a call into it runs.
#include "platform/automation/maxim_link.h"

#include "platform/automation/core/camera_software_ids.h"
#include "platform/desktop/window_messages.h"
#include "tests/support/star_field.h"
#include "tests/support_qt/camsim_process.h"

#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using testsupport::Spin;
using testsupport::SpinUntil;
using CamSim = testsupport::CamSimProcess;

namespace {

const std::string kBinaryDir = QRVX_BINARY_DIR;

// The lParam each event is delivered with: tells the event code apart from the default 0.
LParam EventParam(short code)
{
    return 100 + code;
}

// A program's main window: the lParam of each WM_MAXIM_EVENT it handles.
class MainWindow {
public:
    MainWindow() : map_(new WindowMessageMap(&window_))
    {
        map_->On(WM_MAXIM_EVENT, [this](WParam, LParam lParam) -> LResult {
            events.push_back(lParam);
            return 0;
        });
    }
    QObject* Window() { return &window_; }
    std::vector<LParam> events;

private:
    QObject window_;
    WindowMessageMap* map_;  // a child of the window
};

class MaximLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(kBinaryDir + "/tools/camsim/camsim")) << "camsim is not built";
        testsupport::EnterCamSimTest(dir_.path());
    }
    void TearDown() override { testsupport::LeaveCamSimTest(); }
    // camsim playing the camera program, with `extra` arguments, once it serves its camera.
    static std::unique_ptr<CamSim> StartMaxim(const QStringList& extra = {})
    {
        auto sim = std::make_unique<CamSim>(QStringList{"--synthetic", "--maxim"} + extra);
        EXPECT_TRUE(sim->WaitServing(maxim::kCameraProgId)) << "camsim does not serve its camera";
        return sim;
    }
    // Takes exposure n (1-based) and returns how many sinks camsim called for it.
    static int Expose(CamSim& sim, int n)
    {
        EXPECT_TRUE(sim.TakeImage());
        const std::string report = sim.WaitForEventReport(n);
        const size_t at = report.find("): ");
        EXPECT_NE(at, std::string::npos) << "no report of event " << n;
        return at == std::string::npos ? -1 : std::atoi(report.c_str() + at + 3);
    }

    testsupport::TempDir dir_;
    MainWindow main_;
    MaximLink link_{maxim::camera::kConnectValueAnalysis, &EventParam};
};

// Connected, the camera's events reach the main window. Once the camera program is closed the
// program is told once and the link holds nothing; a Connect then connects anew to the program
// started again.
TEST_F(MaximLinkTest, ConnectsIsToldOnceWhenLostAndConnectsAnew)
{
    auto first = StartMaxim();
    int lost = 0;
    auto onLost = [&] { ++lost; };
    std::string error;
    ASSERT_EQ(link_.Connect(main_.Window(), &error, onLost), MaximConnect::Connected) << error;
    EXPECT_TRUE(link_.Connected());
    EXPECT_TRUE(link_.Alive());
    EXPECT_EQ(Expose(*first, 1), 1);
    EXPECT_EQ(main_.events, (std::vector<LParam>{101}));

    ASSERT_TRUE(first->Close());
    ASSERT_TRUE(SpinUntil([&] { return lost > 0; }, 10000ms)) << "the loss was not told";
    Spin(2500ms);  // the watch has looked again twice
    EXPECT_EQ(lost, 1);
    EXPECT_FALSE(link_.Connected());
    EXPECT_FALSE(link_.Camera());

    auto second = StartMaxim();
    ASSERT_EQ(link_.Connect(main_.Window(), &error, onLost), MaximConnect::Connected) << error;
    EXPECT_EQ(Expose(*second, 1), 1);
    EXPECT_EQ(main_.events.size(), 2u);
    ASSERT_TRUE(second->Close());
    ASSERT_TRUE(SpinUntil([&] { return lost == 2; }, 10000ms)) << "the second loss was not told";
}

// Choices made while a Connect waits for the camera program: the last decides how that Connect
// ends, and a Connect made meanwhile is answered by the waiting one.
TEST_F(MaximLinkTest, ChoicesMadeWhileAConnectWaitsDecideHowItEnds)
{
    enum Choice { kConnect, kDisconnect };
    struct Case {
        const char* what;
        QStringList camsim;     // what makes the camera program slow
        bool connectedBefore;   // the waiting Connect first ends a connection
        std::vector<Choice> choices;
        MaximConnect ends;      // the waiting Connect
        MaximConnect lastConnect;  // the Connect among the choices, if any
    };
    const QStringList slowConnect{"--hang", "camera:78", "--hang-ms", "1500"};
    const QStringList slowDisconnect{"--hang", "camera:36", "--hang-ms", "1500"};
    const Case cases[] = {
        {"connect meanwhile", slowConnect, false, {kConnect}, MaximConnect::Connected, MaximConnect::Pending},
        {"connect meanwhile, late failure", slowConnect + QStringList{"--fail", "camera:78"}, false, {kConnect},
         MaximConnect::NotAccepted, MaximConnect::Pending},
        {"disconnect meanwhile", slowConnect, false, {kDisconnect}, MaximConnect::Withdrawn, MaximConnect::Pending},
        {"disconnect meanwhile, late failure", slowConnect + QStringList{"--fail", "camera:78"}, false, {kDisconnect},
         MaximConnect::Withdrawn, MaximConnect::Pending},
        {"disconnect, then connect", slowConnect, false, {kDisconnect, kConnect}, MaximConnect::Connected,
         MaximConnect::Pending},
        {"connect while the old connection ends", slowDisconnect, true, {kConnect}, MaximConnect::Connected,
         MaximConnect::Pending},
        {"disconnect while the old connection ends", slowDisconnect, true, {kDisconnect}, MaximConnect::Withdrawn,
         MaximConnect::Pending},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto sim = StartMaxim(c.camsim);
        std::string error;
        if (c.connectedBefore) {
            ASSERT_EQ(link_.Connect(main_.Window(), &error), MaximConnect::Connected) << error;
        }
        // Made from the event loop that runs while the Connect below waits.
        bool made = false;
        MaximConnect lastConnect = MaximConnect::Pending;
        QTimer::singleShot(300ms, main_.Window(), [&] {
            made = true;
            for (Choice choice : c.choices) {
                if (choice == kConnect)
                    lastConnect = link_.Connect(main_.Window(), nullptr);
                else
                    link_.Disconnect();
            }
        });
        EXPECT_EQ(link_.Connect(main_.Window(), &error), c.ends) << error;
        ASSERT_TRUE(made) << "the Connect did not wait";
        EXPECT_EQ(lastConnect, c.lastConnect);
        EXPECT_FALSE(link_.Connecting());
        const bool connected = c.ends == MaximConnect::Connected;
        EXPECT_EQ(link_.Connected(), connected);
        // One subscription when connected, none otherwise.
        const size_t before = main_.events.size();
        EXPECT_EQ(Expose(*sim, 1), connected ? 1 : 0);
        EXPECT_EQ(main_.events.size() - before, connected ? 1u : 0u);
        link_.Disconnect();
    }
}

// A connection dropped while a call into the camera runs, by the program or by the watch, keeps
// its camera object until the call's scope closes: the call can go on using it.
TEST_F(MaximLinkTest, AConnectionDroppedInsideACallIsKeptUntilTheCallEnds)
{
    for (const bool byConnect : {false, true}) {
        SCOPED_TRACE(byConnect ? "dropped by a Connect" : "dropped by a Disconnect");
        auto sim = StartMaxim();
        std::string error;
        ASSERT_EQ(link_.Connect(main_.Window(), &error), MaximConnect::Connected) << error;
        {
            MaximLink::CallScope call(link_);
            DispatchDriver* camera = link_.Camera();
            if (byConnect) {
                ASSERT_EQ(link_.Connect(main_.Window(), &error), MaximConnect::Connected) << error;
            } else {
                link_.Disconnect();
            }
            EXPECT_NO_THROW(camera->GetProperty(maxim::camera::kDocument, VT_DISPATCH));
            // The old subscription is still there, beside the new one if any.
            EXPECT_EQ(Expose(*sim, 1), byConnect ? 2 : 1);
        }
        EXPECT_EQ(Expose(*sim, 2), byConnect ? 1 : 0);
        link_.Disconnect();
    }

    // The camera program closed during the call: the loss is told only after it.
    auto sim = StartMaxim();
    int lost = 0;
    std::string error;
    ASSERT_EQ(link_.Connect(main_.Window(), &error, [&] { ++lost; }), MaximConnect::Connected) << error;
    {
        MaximLink::CallScope call(link_);
        ASSERT_TRUE(sim->Close());
        ASSERT_TRUE(SpinUntil([&] { return !link_.Alive(); }, 5000ms));
        Spin(1500ms);  // the watch has looked at least once
        EXPECT_EQ(lost, 0);
        EXPECT_TRUE(link_.Camera());
    }
    ASSERT_TRUE(SpinUntil([&] { return lost > 0; }, 10000ms)) << "the loss was not told after the call";
    EXPECT_EQ(lost, 1);
    EXPECT_FALSE(link_.Connected());
}

}  // namespace
