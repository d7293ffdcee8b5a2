#include "analysis/view_commands.h"

#include "analysis/app_context.h"
#include "analysis/brellin_dlg.h"
#include "analysis/command_ids.h"
#include "analysis/image_list_model.h"
#include "analysis/operation_guard.h"
#include "engine/files/image_loading.h"
#include "engine/image/image_operations.h"
#include "platform/desktop/message_pump.h"
#include "platform/desktop/screen_metrics.h"
#include "platform/desktop/window_messages.h"
#include "platform/feedback/feedback.h"
#include "views/viewer.h"
#include "views/viewer_cascade.h"

#include <QTableView>

#include <memory>
#include <string>

namespace {

class WaitCursor {
public:
    WaitCursor() { GetFeedback().SetWaitCursor(true); }
    ~WaitCursor() { GetFeedback().SetWaitCursor(false); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

void CannotLoad(CBrellinDlg& dlg, const std::string& path)
{
    ShowMessage("Quarvex", "Cannot load image:" + path, MsgButtons::Ok, MsgIcon::Warning, &dlg);
}

// Loads one row's image, reduced and binned as measuring does, and hands it to a viewer.
bool ViewRow(CBrellinDlg& dlg, int row, int mode, CViewer* given, const ImageHeader* dark, const char*& step)
{
    ImageListModel* model = dlg.Model();
    ImageProp* prop = model->Prop(row);
    step = "GetItemData";
    double scale = -1;
    ImageMeta meta;
    ImagePtr image{LoadImageFile(prop->fullPath, &scale, &meta)};
    if (!image)
        return false;
    if (dark && dark->width == image->width && dark->height == image->height)
        SubtractImage(image.get(), dark, image.get());
    step = "DeBayer";
    if (TheAppContext().sensorType.find("Bayer") != std::string::npos) {
        if (ImagePtr binned{DeBayer(image.get())})
            image = std::move(binned);
    }
    if (scale <= 0)
        dlg.GetDefaultScale(scale);
    prop->pixelSize = meta.pixelSize;
    CViewer* viewer = given ? given : new CViewer;
    viewer->image = image.release();
    viewer->displayImage = nullptr;
    viewer->title = prop->fullPath;
    viewer->scale = dlg.inArcsecs ? scale : 0;
    viewer->isMap = false;
    const QPoint position = NextViewerPosition(g_ViewerCascade, GetScreenMetrics());
    viewer->posX = position.x();
    viewer->posY = position.y();
    viewer->kind = mode;
    viewer->imageProp = model->PropRef(row);
    if (given)
        viewer->InitView();
    else
        viewer->Create();
    viewer->showNormal();
    return true;
}

void MarkOnly(CBrellinDlg& dlg, int row)
{
    dlg.OnUncheckAll();
    if (dlg.useCheckboxes)
        dlg.Model()->SetChecked(row, true);
    else
        dlg.List()->selectRow(row);
    dlg.selectionChanged = 1;
}

}  // namespace

void OpenViewImage(CBrellinDlg& dlg, int mode, CViewer* viewer)
{
    const char* step = "Enter";
    RunGuarded("OpenViewImage", step, [&] {
        WaitCursor wait;
        step = "LoadDark";
        ImagePtr dark;
        if (dlg.reduction && !dlg.darkFramePath.empty()) {
            double darkScale = -1;
            dark.reset(LoadImageFile(dlg.darkFramePath, &darkScale));
        }
        step = "BeforeLoop";
        for (int row : dlg.MarkedRows()) {
            const ImageProp* prop = dlg.Model()->Prop(row);
            if (!prop)
                continue;
            const std::string path = prop->fullPath;
            bool shown = false;
            try {
                shown = ViewRow(dlg, row, mode, viewer, dark.get(), step);
            } catch (...) {
                shown = false;
            }
            if (!shown)
                CannotLoad(dlg, path);  // then the next row
        }
        step = "DarkDealloc";
    });
}

int NeighbourRow(int row, int rowCount, bool next)
{
    if (rowCount <= 0)
        return -1;
    if (next) {
        const int chosen = (row < 0 ? -1 : row) + 1;
        return chosen >= rowCount ? 0 : chosen;
    }
    const int chosen = (row < 0 ? 0 : row) - 1;
    return chosen < 0 ? rowCount - 1 : chosen;
}

LResult OnViewerStep(CBrellinDlg& dlg, LParam serial, bool next)
{
    CViewer* viewer = CViewer::FindBySerial(serial);
    if (!viewer || viewer->isMap)
        return 0;  // closed meanwhile; maps return through the curvature-map command
    CommandGuard guard;
    if (!guard)
        return 0;  // a long run is in progress
    const std::shared_ptr<ImageProp> prop = viewer->imageProp.lock();
    const int current = prop ? dlg.Model()->FindRow(prop.get()) : -1;
    const int row = NeighbourRow(current, dlg.Model()->rowCount(), next);
    if (row < 0)
        return 0;
    MarkOnly(dlg, row);
    OpenViewImage(dlg, viewer->kind, viewer);
    return 0;
}

void InstallViewCommands(CBrellinDlg& dlg)
{
    for (int id : {ID_VIEW, IDC_VIEW})
        dlg.SetCommandHandler(id, [&dlg] { OpenViewImage(dlg, 0, nullptr); });
    QObject::connect(dlg.List(), &QAbstractItemView::doubleClicked, &dlg, [&dlg] { dlg.Commands().Run(ID_VIEW); });
    dlg.Messages().On(WM_VIEWER_NEXT, [&dlg](WParam, LParam l) { return OnViewerStep(dlg, l, true); });
    dlg.Messages().On(WM_VIEWER_PREV, [&dlg](WParam, LParam l) { return OnViewerStep(dlg, l, false); });
}
