// The application object the window benchmarks need, made once and offscreen unless a platform was
// chosen.
#pragma once

#include <QApplication>

#include <cstdlib>

inline void EnsureApplication()
{
    static int argc = 1;
    static char name[] = "qrvx_bench";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static QApplication app(argc, argv);
    }
}
