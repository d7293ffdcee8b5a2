/*
 * Turns camsim's command line into SimOptions. A QCommandLineParser reads the arguments, then each
 * option is checked in turn and copied into the options or their settings. Checking stops at the
 * first bad value, with its message in *error. WholeNumber and ParseFault check the whole-number
 * options and the object:dispid pairs. Help sets *exitNow and returns true before any other check,
 * so the caller must test exitNow before using the options; fields that no given option sets keep
 * the values the caller passed in.
 */
#include "tools/camsim/sim_options.h"

#include "engine/image/c_number.h"

#include <QCommandLineParser>

#include <cmath>
#include <cstdio>

namespace {

// A whole number that is all of `text`.
bool WholeNumber(const QString& text, long long low, long long high, int& out)
{
    // The text is read into a long long first, so values beyond int are refused by the range check
    // before the narrowing cast. On failure out is left untouched; for example " 7 " with the
    // range 0 to 1 reads 7 and is refused.
    bool ok = false;
    // Base 10 toLongLong fails on an empty string or on trailing text such as "3x", which sets ok
    // to false.
    const long long v = text.trimmed().toLongLong(&ok, 10);
    if (!ok || v < low || v > high) return false;
    out = int(v);
    return true;
}

bool ParseFault(const QString& text, MemberFault& fault)
{
    // Exactly one colon is allowed: "image:12" gives two parts, while "image" or "image:1:2" give
    // another count and are refused.
    const QStringList parts = text.split(':');
    static const QStringList kinds = {"camera", "application", "documents", "document", "image"};
    // The object name must match one of the kinds exactly, in lower case as written.
    if (parts.size() != 2 || !kinds.contains(parts[0])) return false;
    int dispid = 0;
    // The full int32 range is accepted, so negative dispids pass; fault is written only after both
    // checks succeed.
    if (!WholeNumber(parts[1], INT32_MIN, INT32_MAX, dispid)) return false;
    fault.object = parts[0].toStdString();
    fault.dispid = dispid;
    return true;
}

}  // namespace

bool ParseSimOptions(const QStringList& arguments, SimOptions& options, std::string* error, bool* exitNow)
{
    *exitNow = false;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Camera control software stand-in. It plays CCDSoft: serves the image object, reports each "
        "camera event through the relay plug-in and shows the camera's subframe in its status bar; "
        "or, with --maxim, MaxIm DL: serves the camera, application and document objects and reports "
        "each camera event to the programs subscribed to the camera's events. It plays one of them "
        "at a time, as each real camera program reports its events one way.");
    const QCommandLineOption help({"h", "help"}, "Print these options and exit.");
    const QCommandLineOption folder("folder", "Take the images of <dir> in turn (name order), one per event.", "dir");
    const QCommandLineOption fits("fits", "Serve the image of <file> (read again for each event).", "file");
    const QCommandLineOption synthetic("synthetic", "Serve a synthetic star field (the default).");
    const QCommandLineOption interval("interval", "Fire a camera event every <seconds> (0: only on Take Image).",
                                      "seconds", "0");
    const QCommandLineOption camera("camera", "Camera of the events: 0 main camera, 1 autoguider.", "n", "0");
    const QCommandLineOption maxim("maxim", "Play MaxIm DL instead of CCDSoft (no relay plug-in).");
    const QCommandLineOption noRelay("no-relay", "Do not load the camera-event relay plug-in.");
    const QCommandLineOption subframe("subframe", "The camera's subframe: left, top, width, height.", "L,T,W,H");
    const QCommandLineOption refuse("refuse", "Test: creating <progid> fails.", "progid");
    const QCommandLineOption fail("fail", "Test: member <dispid> of <object> (camera, application, documents, "
                                          "document, image) fails with an automation error.",
                                  "object:dispid");
    const QCommandLineOption hang("hang", "Test: member <dispid> of <object> blocks the program before it answers.",
                                  "object:dispid");
    const QCommandLineOption hangMs("hang-ms", "Test: how long a hanging member blocks (default 60000).", "ms",
                                    "60000");
    parser.addOptions(
        {help, folder, fits, synthetic, interval, camera, maxim, noRelay, subframe, refuse, fail, hang, hangMs});

    // Parse fails on an unknown option or on one missing its value; arguments[0] is taken as the
    // program name and skipped.
    if (!parser.parse(arguments)) {
        *error = parser.errorText().toStdString();
        return false;
    }
    // Help is handled before the other checks, so --help prints even when other values are bad.
    if (parser.isSet(help)) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        *exitNow = true;
        return true;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error = "unexpected argument " + parser.positionalArguments().first().toStdString();
        return false;
    }
    // Zero sources is allowed; then options.source keeps its prior value, Synthetic by default.
    const int sources = int(parser.isSet(folder)) + int(parser.isSet(fits)) + int(parser.isSet(synthetic));
    if (sources > 1) {
        *error = "choose one of --folder, --fits and --synthetic";
        return false;
    }
    if (parser.isSet(folder)) {
        options.source = FrameSource::Kind::Folder;
        options.path = parser.value(folder).toStdString();
    } else if (parser.isSet(fits)) {
        options.source = FrameSource::Kind::FitsFile;
        options.path = parser.value(fits).toStdString();
    }
    // A Synthetic source needs no path, but --folder or --fits given an empty value is refused
    // here.
    if ((options.source != FrameSource::Kind::Synthetic) && options.path.empty()) {
        *error = "the image path is empty";
        return false;
    }

    const std::string seconds = parser.value(interval).trimmed().toStdString();
    const double value = CAtof(seconds);
    // Only digits and dots pass, so signs, exponents and inner spaces are refused whatever CAtof
    // makes of them. For example "0.02" is refused as below 0.05, while "0.05" gives a 50 ms timer
    // in SimWindow and "0" leaves the timer off.
    if (seconds.empty() || seconds.find_first_not_of("0123456789.") != std::string::npos || !std::isfinite(value) ||
        value < 0 || value > 86400 || (value > 0 && value < 0.05)) {
        *error = "--interval takes 0 or 0.05 to 86400 seconds";
        return false;
    }
    options.intervalSeconds = value;
    if (!WholeNumber(parser.value(camera), 0, 1, options.camera)) {
        *error = "--camera takes 0 or 1";
        return false;
    }
    options.role = parser.isSet(maxim) ? SimRole::Maxim : SimRole::CcdSoft;
    // MaxIm DL reports its events to its subscribers only; the relay is a CCDSoft plug-in.
    options.relay = options.role == SimRole::CcdSoft && !parser.isSet(noRelay);

    SimSettings& s = options.settings;
    if (parser.isSet(subframe)) {
        const QStringList parts = parser.value(subframe).split(',');
        // ok starts false unless there are exactly four parts, so a short list never indexes past
        // its end, and the loop stops at the first part that fails. Width and height may be 0.
        int v[4] = {0, 0, 0, 0};
        bool ok = parts.size() == 4;
        for (int i = 0; ok && i < 4; ++i) ok = WholeNumber(parts[i], 0, 1000000, v[i]);
        if (!ok) {
            *error = "--subframe takes four whole numbers L,T,W,H (0 or more)";
            return false;
        }
        s.hasSubframe = true;
        s.subframe = {v[0], v[1], v[2], v[3]};
    }
    // --refuse may be repeated; each value is kept in order, with no check on its form.
    for (const QString& id : parser.values(refuse)) s.refusedProgIds.push_back(id.toStdString());
    // --fail and --hang may each be given many times, and one malformed value rejects the whole
    // command line.
    for (const QString& text : parser.values(fail)) {
        MemberFault f;
        if (!ParseFault(text, f)) {
            *error = "--fail takes object:dispid, got " + text.toStdString();
            return false;
        }
        s.failing.push_back(f);
    }
    for (const QString& text : parser.values(hang)) {
        MemberFault f;
        if (!ParseFault(text, f)) {
            *error = "--hang takes object:dispid, got " + text.toStdString();
            return false;
        }
        s.hanging.push_back(f);
    }
    // The option's default supplies 60000 when --hang-ms is absent; 0 is accepted.
    if (!WholeNumber(parser.value(hangMs), 0, 3600000, s.hangMs)) {
        *error = "--hang-ms takes 0 to 3600000";
        return false;
    }
    return true;
}
