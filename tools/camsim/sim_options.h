// camsim's command line.
#pragma once

#include "tools/camsim/sim_frames.h"
#include "tools/camsim/sim_objects.h"

#include <QStringList>

#include <string>

struct SimOptions {
    FrameSource::Kind source = FrameSource::Kind::Synthetic;
    std::string path;        // FITS file or folder
    double intervalSeconds = 0;  // 0: events only on "Take Image"
    int camera = 0;          // 0 main camera, 1 autoguider
    SimRole role = SimRole::CcdSoft;
    bool relay = true;       // CCDSoft only
    SimSettings settings;
};

// Reads the arguments (argv[0] first). False with a message in *error for an unusable command line;
// --help prints the options and sets *exitNow.
bool ParseSimOptions(const QStringList& arguments, SimOptions& options, std::string* error, bool* exitNow);
