// Quarvex's image and map window: one modeless top-level window per image, FWHM map or 3-D plot,
// and the real-time map and 3-D windows that follow the camera. It hosts one CImageView filling its
// client area and, for 3-D windows, the plot and the curvature surface it feeds.
#pragma once

#include "platform/desktop/messages.h"
#include "views/render3d/graphic_3d.h"
#include "views/render3d/surface_source.h"

#include <QDialog>

#include <memory>
#include <string>

class CImageView;
class ImageProp;
class WindowMessageMap;
struct ImageHeader;

class CViewer : public QDialog {
public:
    CViewer();
    ~CViewer() override;

    // Creates the window (caption "Image", 400 x 400 dialog units) and runs OnInitDialog; the
    // caller then shows it.
    bool Create();
    bool OnInitDialog();
    int InitView();
    void ProcessImage(bool newImage);
    int FitWindowToImage(bool move);
    LResult OnRealTimeUpdate(WParam wParam, LParam lParam);
    // Esc or the close box: the view goes, then the viewer. A viewer that lies inside another
    // window closes with that window: Esc there is that window's Esc.
    void OnCancel();

    CImageView* view = nullptr;
    C3DGraphic plot;
    RenderWindow* plotWindow = nullptr;  // the view window the plot was framed for
    CCurvatureSource surface;
    double coeffs[6] = {};
    ImageHeader* image = nullptr;         // handed to the view, which frees it
    ImageHeader* displayImage = nullptr;  // optional display copy, handed to the view likewise
    int kind = 0;
    int gamma = 500;
    std::string title;
    double scale = 0;
    int imageCount = 0;
    bool threeD = false;
    int starCount = 0;
    bool isMap = false;
    bool realTime = false;
    bool logStretch = false;
    bool showStats = true;
    int contourStep = 0;
    double fitError = 0;
    int axisX = 0, axisY = 0;
    int posY = 0, posX = 0;
    // The list record shown; the list may remove it while the viewer is open.
    std::weak_ptr<ImageProp> imageProp;

    // A number no other viewer of this run has; requests posted to the main window name the
    // viewer by it, so a viewer closed meanwhile is simply not found.
    LParam Serial() const { return serial_; }
    static CViewer* FindBySerial(LParam serial);

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void SetUpPlot();
    void SetWaitingTitle();
    WindowMessageMap* messages_;
    bool closing_ = false;
    LParam serial_;
};
