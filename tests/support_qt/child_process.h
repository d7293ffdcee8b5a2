// Programs that a test starts end with the test process: should the test die (a crash, an abort, a
// kill at its time limit), the kernel ends them too, so that none goes on running and holding the
// test runner's output open.
#pragma once

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace testsupport {

// Call before process.start().
inline void EndWithThisProcess(QProcess& process)
{
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The test may have died before the signal was asked for.
        if (::getppid() != parent)
            ::_exit(127);
    });
}

}  // namespace testsupport
