// camsim: a stand-in for the camera control software, for trying the live features and for tests.
#include "platform/automation/core/remote_objects.h"
#include "platform/automation/remote_call_qt.h"
#include "tools/camsim/sim_options.h"
#include "tools/camsim/sim_window.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    SimOptions options;
    std::string error;
    bool exitNow = false;
    bool parsed = false;
    {
        // The command line is read before the window system is asked for, so that --help is
        // answered without a display.
        QCoreApplication reader(argc, argv);
        parsed = ParseSimOptions(QCoreApplication::arguments(), options, &error, &exitNow);
    }
    if (exitNow) return 0;

    // Qt's own options (-platform and the like) are known to the GUI application only: a command
    // line that failed above is read again once it has taken them out.
    QApplication app(argc, argv);
    QApplication::setApplicationName("camsim");
    if (!parsed) {
        options = SimOptions();
        if (!ParseSimOptions(QApplication::arguments(), options, &error, &exitNow)) {
            std::fprintf(stderr, "camsim: %s (see --help)\n", error.c_str());
            return 2;
        }
        if (exitNow) return 0;
    }

    FrameSource source(options.source, options.path);
    auto state = std::make_shared<SimState>(options.settings);
    FramePtr first = source.Next(&error);
    if (!first && options.source == FrameSource::Kind::FitsFile) {
        std::fprintf(stderr, "camsim: %s\n", error.c_str());
        return 1;
    }
    if (!first) std::fprintf(stderr, "camsim: %s; waiting for images\n", error.c_str());
    state->SetCurrent(first);

    InstallRemoteCallDispatcher();

    auto relay = std::make_unique<RelayHost>();
    if (options.relay && !relay->Load(&error))
        std::fprintf(stderr, "camsim: the relay plug-in is not loaded: %s\n", error.c_str());

    int status = 1;
    {
        SimWindow window(state, std::move(source), options.camera, options.intervalSeconds, std::move(relay),
                         options.role);
        window.show();

        std::vector<uint32_t> served;
        std::string names;
        for (const std::string& progId : ServedProgIds(options.role)) {
            const uint32_t cookie = ServeClassRemotely(progId, state->ClassObject(progId), &error);
            if (!cookie) {
                std::fprintf(stderr, "camsim: cannot serve %s: %s\n", progId.c_str(), error.c_str());
                return 1;
            }
            served.push_back(cookie);
            names += (names.empty() ? "" : " and ") + progId;
        }
        std::printf("camsim: serving %s\n", names.c_str());
        std::fflush(stdout);

        status = app.exec();
        for (uint32_t cookie : served) StopServingClass(cookie);
    }
    // The objects other programs still hold go before the simulator's state.
    EndApartment();
    return status;
}
