/*
 * Opens the program's help file in the desktop's viewer and reports problems in a warning box. It
 * starts an opener program, which is xdg-open unless SetHelpOpener names another. OpenHelpFile
 * checks the file and the opener at once, then starts the opener and returns; the opener's exit is
 * reported later from Qt signals. g_running counts openers started but not yet finished, and
 * HelpOpenersRunning reads it.
 */
#include "platform/shell/help_file.h"

#include "platform/feedback/feedback.h"

#include <QFileInfo>
#include <QWidget>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace {

std::string g_opener = "xdg-open";
int g_running = 0;

// xdg-open's exit code for a file that does not exist.
constexpr int kOpenerNoFile = 2;

void Report(const QPointer<QWidget>& owner, const std::string& caption, const std::string& text)
{
    ShowMessage(caption, text, MsgButtons::Ok, MsgIcon::Warning, owner.data());
}

}  // namespace

std::string HelpOpenerMissingText(const std::string& path)
{
    return "Cannot open help file: " + path +
           "\n\nxdg-open, which opens files with the desktop's programs, was not found.\n"
           "Install it and a CHM viewer; on Debian:\n"
           "    sudo apt-get install xdg-utils xchm\n"
           "(./build.sh start installs both.)";
}

std::string HelpViewerMissingText(const std::string& path)
{
    return "Cannot open help file: " + path +
           "\n\nNo program that shows CHM help files was found.\n"
           "Install a CHM viewer; on Debian:\n"
           "    sudo apt-get install xchm\n"
           "(./build.sh start installs it.)";
}

void SetHelpOpener(const std::string& program) { g_opener = program.empty() ? "xdg-open" : program; }

int HelpOpenersRunning() { return g_running; }

bool OpenHelpFile(const std::string& folder, const std::string& caption, QWidget* owner)
{
    const std::string path = folder + "/" + kHelpFileName;
    // A guarded pointer becomes null if the window is destroyed before the opener ends, so a late
    // report passes null instead of a dangling pointer.
    const QPointer<QWidget> window(owner);
    if (!QFileInfo(QString::fromStdString(path)).isFile()) {
        Report(window, caption, "Cannot find help file: " + path);
        return false;
    }
    // Searched on PATH; empty when no such program is found.
    const QString opener = QStandardPaths::findExecutable(QString::fromStdString(g_opener));
    if (opener.isEmpty()) {
        Report(window, caption, HelpOpenerMissingText(path));
        return false;
    }
    // Not owned by anything: an opener that is still running (with its viewer) when the program ends
    // is left running, as a program started on its own would be.
    auto* process = new QProcess;
    process->setProgram(opener);
    process->setArguments({QString::fromStdString(path)});
    process->setWorkingDirectory(QString::fromStdString(folder));
    // The opener's output goes to this program's own stdout and stderr, and its input comes from
    // the null device instead of the terminal.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    // Counted before the start. Exactly one of the two handlers below takes it back: finished
    // after a run, or errorOccurred when the start fails.
    ++g_running;
    QObject::connect(process, &QProcess::finished, process,
                     [process, window, caption, path](int code, QProcess::ExitStatus status) {
                         --g_running;
                         // Exit code 2 means the file is missing; any other failure, including a
                         // crash, is reported as a missing viewer.
                         if (status != QProcess::NormalExit || code != 0)
                             Report(window, caption,
                                    code == kOpenerNoFile ? "Cannot find help file: " + path
                                                          : HelpViewerMissingText(path));
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, window, caption, path](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart)
            return;
        --g_running;
        Report(window, caption, HelpOpenerMissingText(path));
        process->deleteLater();
    });
    process->start();
    // True only means the opener was started; later failures are reported by the handlers.
    return true;
}
