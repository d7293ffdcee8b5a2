// The work of real-time monitoring for one camera image, without any window: fetch the image from
// the chosen source, reduce it, add its stars to the averaging cycle's star collection and, at the
// end of a cycle, fit the curvature model and draw its map. The main window's OnRealTimeImage
// decides whether an event is taken, drives these steps, shows the messages and sends the record
// to the real-time windows.
#pragma once

#include "analysis/realtime_folder.h"
#include "engine/analysis/star_coll.h"
#include "engine/image/image_header.h"
#include "platform/desktop/messages.h"
#include "views/realtime_update.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class DispatchDriver;

// The star collection of the current averaging cycle, replaced at the first image of each cycle.
extern std::unique_ptr<StarColl> g_RealTimeStarColl;

// Camera-software choices.
constexpr int kCameraCcdSoft = 0;
constexpr int kCameraMaxIm = 1;
constexpr int kCameraFolder = 2;
// The event number the folder watcher posts.
constexpr WParam kFolderEvent = 2;

// One fetched image.
struct RealTimeImage {
    ImagePtr image;
    double scale = 0;    // arcseconds per pixel; 0 or less: unknown
    double gain = 1;
    std::string path;    // folder source: the file read
    FileStamp stamp;     // folder source: that file as it was read
};

// What the main window's settings say for one image.
struct RealTimeSettings {
    int reduction = 0;
    std::string darkFramePath;
    std::string sensorType;       // contains "Bayer": the image is binned 2 x 2 first
    float snThreshold = 0;
    int inArcsecs = 0;
    int imagesToAverage = 1;
    // Sets the "answered" flag of the default-scale question (so no question is asked) and gives
    // the default scale for an image without one.
    std::function<void()> acceptDefaultScale;
    std::function<void(double& scale)> getDefaultScale;
};

// What one image gave.
struct RealTimeOutcome {
    bool measured = false;   // the image went through reduction and star collection
    bool progress = false;   // send `update` as a progress record
    bool map = false;        // send `update` as the cycle's map record
    RealTimeUpdate update;   // update.image points into mapImage for a map record
    ImagePtr mapImage;
    std::vector<std::string> messages;  // texts for the timed-message window, in order
};

class RealTimeStep {
public:
    // The current image of the source: CCDSoft's (kCameraCcdSoft); the document of the MaxIm DL
    // camera `maximCamera` (kCameraMaxIm; none without a connection; failures give no image);
    // otherwise, for the folder event only, the newest file of `folder`. With `autoDelete` only a
    // file that appeared after monitoring of the folder began and was not taken yet is read.
    static RealTimeImage Fetch(int cameraSoftware, WParam event, DispatchDriver* maximCamera,
                               const std::string& folder, MonitorFolder* monitor, bool autoDelete);

    // Adds the image to the cycle (averagingIndex: 0 .. imagesToAverage - 1, advanced here). The
    // first image of a cycle starts a new g_RealTimeStarColl before anything can fail. The last
    // image ends the cycle with the star-coverage check, the fit and the map. An image that fails
    // on the way takes no part in the fit, but the cycle still advances. Without an image nothing
    // happens.
    static RealTimeOutcome Process(RealTimeImage& fetched, const RealTimeSettings& settings, int& averagingIndex);
};
