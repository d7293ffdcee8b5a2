// Every member of the camera control programs' automation objects that the suite uses, with its
// DISPID: the one table that callers, the stand-in server and the tests take them from. The kinds
// and types are the programs' own and fixed (see each line).
#pragma once

#include "platform/automation/core/dispatch_abi.h"

namespace maxim {

// Camera object.
inline constexpr char kCameraProgId[] = "Maxim.CCDCamera";
namespace camera {
constexpr DISPID kConnectValue = 78;  // property put, VT_I4: set once after connecting, before subscribing
constexpr DISPID kDocument = 32;      // property get, VT_DISPATCH: document of the latest image, or none
constexpr DISPID kDisconnect = 36;    // method, no arguments: called before the object is released
// The camera's event interface (connection point) and the member it calls on a sink.
inline constexpr char kEventIid[] = "{F51414E0-71C5-4A46-9EDB-D0EA00438EA5}";
constexpr DISPID kNotify = 1;         // method, one VT_I2: the event code (1 main camera, other: autoguider)
// Values the programs put into kConnectValue.
constexpr int kConnectValueAnalysis = 2;
constexpr int kConnectValueTracker = 258;
}  // namespace camera

// Application object and its documents collection.
inline constexpr char kApplicationProgId[] = "Maxim.Application";
namespace application {
constexpr DISPID kDocuments = 12;     // property get, VT_DISPATCH: the documents collection
}
namespace documents {
constexpr DISPID kItem = 1;           // method, one VT_I4 (1-based index), VT_DISPATCH: one document
constexpr DISPID kCount = 2;          // method, no arguments, VT_I4: number of documents
}

// Document (an image window).
namespace document {
constexpr DISPID kWidth = 1;          // property get, VT_I2
constexpr DISPID kHeight = 2;         // property get, VT_I2
constexpr DISPID kImageArray = 3;     // property get, VARIANT: 2-D SAFEARRAY of VT_R4, dimension 1 x, 2 y
constexpr DISPID kName = 8;           // property get, VT_BSTR
constexpr DISPID kKeyword = 15;       // method, one VARIANT (the keyword name): the keyword's value
constexpr DISPID kPreferred = 57;     // property get, VT_I2: non-zero for the document to prefer
constexpr DISPID kSubframe = 65;      // property get, VARIANT: four 32-bit integers left, top, right, bottom
inline constexpr char kAutoguiderName[] = "Autoguider Image";
}  // namespace document

}  // namespace maxim

namespace ccdsoft {

// Image object.
inline constexpr char kImageProgId[] = "CCDSoft.Image";
namespace image {
constexpr DISPID kSelectMainCamera = 109;       // method: refer to the main camera's current image
constexpr DISPID kSelectAutoguider = 110;       // method: refer to the autoguider's image
constexpr DISPID kSelectMainCameraAgain = 103;  // method: the main camera's image, the tracker's second attempt
constexpr DISPID kWidth = 4;                    // property get, VT_I4
constexpr DISPID kHeight = 5;                   // property get, VT_I4
constexpr DISPID kImageScale = 14;              // property get, VT_R8: arcseconds per pixel
constexpr DISPID kKeyword = 3;                  // property get with one string argument: the keyword's value
constexpr DISPID kImageArray = 2;               // property get, VARIANT: 2-D SAFEARRAY of VT_I4, dimension 1 x, 2 y
}  // namespace image

// Main window: a top-level window whose title begins with kWindowTitle (any case), with a status bar
// child whose text holds "(Box L:<left> T:<top> W:<width> H:<height>)".
inline constexpr char kWindowTitle[] = "CCDSoft";
inline constexpr char kStatusBarClass[] = "msctls_statusbar32";

}  // namespace ccdsoft
