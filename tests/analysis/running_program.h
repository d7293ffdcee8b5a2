// Quarvex as start-up runs it, for tests of the windows opened from it: the application object
// starts with a fake clock and no splash or update check, the main window runs its own loop, and a
// script runs inside that loop; closing the main window by its close box ends the run.
#pragma once

#include "analysis/command_ids.h"
#include "analysis/image_list_model.h"
#include "engine/files/fits_file.h"
#include "engine/image/c_number.h"
#include "tests/analysis/analysis_fixture.h"
#include "tests/support_qt/window_system_input.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

template <class W>
std::vector<W*> OpenWindows()
{
    std::vector<W*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* window = dynamic_cast<W*>(w); window && window->isVisible())
            found.push_back(window);
    return found;
}

class RunningProgramTest : public AnalysisTest {
protected:
    void SetUp() override
    {
        AnalysisTest::SetUp();
        Write("UpdateInterval", "-1");
        Write("Use Checkboxes", "1");
        Write("In Arcseconds", "0");
        Write("SN Threshold", "5");
        StartupServices& s = TheApp().services;
        s.tickCount = [this] { return clock_; };
        s.pumpMessages = [this] { clock_ += 50; };
        s.createSplash = [] { return std::unique_ptr<SplashWindow>(); };
    }

    // Starts Quarvex as main() does and runs `script` once the main window's loop is running; then
    // closes the main window by its close box, which must end the program's run.
    void RunProgram(const std::function<void(CBrellinDlg&)>& script)
    {
        bool ran = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            CBrellinDlg* main = TheApp().mainWindow;
            if (ran || !main || !main->isVisible())
                return;
            ran = true;
            poll.stop();
            script(*main);
            testsupport::PressCloseBox(main);
        });
        poll.start(10);
        // A script that never returns control would hang the suite: the main window ends anyway. The
        // timer belongs to this run, so it cannot end a later test's main window.
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &deadline, [] {
            if (CBrellinDlg* main = TheApp().mainWindow) {
                ADD_FAILURE() << "the main window's run did not end";
                main->done(0);
            }
        });
        deadline.start(60000);
        EXPECT_FALSE(TheApp().InitInstance());
        EXPECT_TRUE(ran);
        EXPECT_EQ(TheApp().mainWindow, nullptr);
    }

    // Star fields of different sizes, opened and ticked in the running main window.
    std::vector<std::string> OpenFrames(CBrellinDlg& main, int count)
    {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            testsupport::StarFieldParams p;
            p.width = 400;
            p.height = 300;
            p.count = 120;
            p.seed = uint32_t(7 + i);
            p.fwhmModel = {4e-4, -3e-4, 0, 2.5 + 0.5 * i, 2e-6, 3e-6};
            auto field = testsupport::MakeStarField(p);
            paths.push_back(files.file(CFormat("frame%d.fit", i)));
            const std::string lines[2] = {"FOCALLEN= 1000", "XPIXSZ  = 9"};
            EXPECT_EQ(SaveFITS(paths.back(), field.image.get(), 2, lines), 1);
        }
        feedback.fileAnswers.push_back(paths);
        main.OnCommand(ID_OPEN);
        return paths;
    }

    static bool WaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10000); }

private:
    uint32_t clock_ = 1000;
};
