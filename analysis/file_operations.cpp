#include "analysis/file_operations.h"

#include "analysis/app_globals.h"
#include "analysis/command_ids.h"
#include "analysis/file_transfer.h"
#include "analysis/image_list_model.h"
#include "analysis/list_window.h"
#include "engine/files/column_table.h"
#include "engine/image/c_number.h"
#include "platform/feedback/feedback.h"
#include "platform/feedback/operation_guard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

struct TransferTexts {
    const char* operation;
    const char* title;
    const char* onItself;
    const char* failed;
    const char* summary;
    const char* summaryCaption;
};

const TransferTexts kCopyTexts{"Copy",
                               "Select Destination Folder for Copying",
                               "Cannot copy file on top of itself:",
                               "Failed to copy file:",
                               "Copied %d files to %s",
                               "Quarvex Copy"};
const TransferTexts kMoveTexts{"Moving",
                               "Select Destination Folder for Moving",
                               "Cannot move file on top of itself:",
                               "Failed to move file:",
                               "Moved %d files to %s",
                               "Quarvex Move"};

void TransferSelectedFiles(ListWindow& dlg, const TransferTexts& texts, bool move)
{
    const char* step = "Enter";
    RunGuarded(texts.operation, step, [&] {
        const std::string destination = GetDirName(dlg.Widget(), g_CurrentFolder, texts.title);
        if (destination.empty())
            return;
        WaitCursor wait;
        step = "Files";
        int count = 0;
        bool stopped = false;
        ImageListModel* model = dlg.Model();
        for (int row : dlg.MarkedRows()) {
            ImageProp* prop = model->Prop(row);
            if (!prop)
                continue;
            const std::string source = prop->folder + prop->fileName;
            const std::string target = destination + prop->fileName;
            if (SameFile(source, target)) {
                ShowMessage("Quarvex", texts.onItself + source, MsgButtons::Ok, MsgIcon::Warning, dlg.Widget());
                stopped = true;
                break;
            }
            const int err = move ? MoveFileNoReplace(source, target) : CopyFileNoReplace(source, target);
            if (err != 0) {
                ShowMessage("Quarvex",
                            texts.failed + source + "\r\nTo: " + target + "\r\n" + GetSystemErrorText(err),
                            MsgButtons::Ok, MsgIcon::Warning, dlg.Widget());
                stopped = true;
                break;
            }
            if (move) {
                // The row follows its file.
                prop->folder = destination;
                prop->fullPath = target;
                prop->needsRedraw = 1;
            }
            ++count;
        }
        if (move && count > 0) {
            step = "Redraw";
            dlg.RedrawColumns(false, false);
        }
        if (!stopped)
            ShowMessage(texts.summaryCaption, CFormat(texts.summary, count, destination.c_str()), MsgButtons::Ok,
                        MsgIcon::Information, dlg.Widget());
    });
}

}  // namespace

std::string GetDirName(QWidget* owner, const std::string& initialFolder, const std::string& title)
{
    std::string folder;
    const char* step = "Enter";
    RunGuarded("GetDirName", step, [&] {
        folder = GetFeedback().FolderDialog(owner, title, initialFolder);
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
    });
    return folder;
}

std::string ReportText(const std::vector<std::string>& titles, const std::vector<std::vector<std::string>>& rows)
{
    std::string text;
    for (const std::string& title : titles)
        text += title + "\t";
    text += "\r\n";
    for (const std::vector<std::string>& cells : rows) {
        for (const std::string& cell : cells)
            text += cell + "\t";
        text += "\r\n";
    }
    return text;
}

void GetReport(ListWindow& dlg)
{
    const char* step = "Enter";
    RunGuarded("GetReport", step, [&] {
        ImageListModel* model = dlg.Model();
        if (model->rowCount() == 0)
            return;
        bool unmeasured = false;
        for (int row = 0; row < model->rowCount() && !unmeasured; ++row) {
            const ImageProp* prop = model->Prop(row);
            unmeasured = prop && !(prop->fwhm > 0);
        }
        if (unmeasured) {
            const MsgAnswer answer =
                ShowMessage("Quarvex Report", "Would you like to measure all the images before producing the report?",
                            MsgButtons::YesNoCancel, MsgIcon::Question, dlg.Widget());
            if (answer == MsgAnswer::Cancel)
                return;
            if (answer == MsgAnswer::Yes) {
                step = "Measure";
                dlg.OnMeasureAll(0, 1);
            }
        }
        step = "Text";
        std::vector<std::string> titles;
        for (int id : dlg.ShownColumns()) {
            const int index = FindColumnStruct(id);
            titles.push_back(index >= 0 ? g_ColumnTable[index].title : "");
        }
        std::vector<std::vector<std::string>> rows;
        for (int row = 0; row < model->rowCount(); ++row) {
            std::vector<std::string> cells;
            for (int id : dlg.ShownColumns())
                cells.push_back(dlg.GetItemString(row, id));
            rows.push_back(std::move(cells));
        }
        const QString text = QString::fromStdString(ReportText(titles, rows));

        step = "Clipboard";
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard)
            return;
        clipboard->setText(text);
        if (clipboard->text() == text)
            dlg.ShowTimedMessage("Quarvex", "Report copied to clipboard", 5000);
    });
}

void CopySelectedFiles(ListWindow& dlg) { TransferSelectedFiles(dlg, kCopyTexts, false); }

void MoveSelectedFiles(ListWindow& dlg) { TransferSelectedFiles(dlg, kMoveTexts, true); }

void InstallFileCommands(ListWindow& dlg)
{
    ListWindow* window = &dlg;
    for (int id : {ID_COPY_REPORT, IDC_REPORT})
        dlg.SetCommandHandler(id, [window] { GetReport(*window); });
    for (int id : {ID_COPY_TO_FOLDER, IDC_COPY})
        dlg.SetCommandHandler(id, [window] { CopySelectedFiles(*window); });
    for (int id : {ID_MOVE_TO_FOLDER, IDC_MOVE})
        dlg.SetCommandHandler(id, [window] { MoveSelectedFiles(*window); });
}
