// Quarvex lists and measures TIFF, SBIG and camera raw files; an SBIG header fills the header columns.
#include "analysis/brellin_dlg.h"
#include "analysis/command_ids.h"
#include "analysis/image_list_model.h"
#include "engine/files/tiff_file.h"
#include "tests/analysis/analysis_fixture.h"
#include "tests/support/image_files.h"
#include "tests/support/star_field.h"

namespace {

// An empty subclass that gives this suite its own name; Write, Start, files and feedback come from
// AnalysisTest.
class MeasureImageFilesTest : public AnalysisTest {};

}  // namespace

TEST_F(MeasureImageFilesTest, TiffSbigAndRawFilesAreMeasured)
{
    // The settings are written before Start, so the dialog built by Start can take them up.
    Write("Sort By", "0");
    Write("In Arcseconds", "0");
    Write("SN Threshold", "5");
    auto dlg = Start();

    testsupport::StarFieldParams params;
    params.width = 256;
    params.height = 256;
    params.count = 30;
    const auto field = testsupport::MakeStarField(params);
    const ImageHeader* img = field.image.get();

    ASSERT_EQ(SaveTIFF(files.file("a.tif"), true, img), 1);
    std::string rows;
    std::vector<uint16_t> row(256);
    // Each of the 256 rows is copied from the 16-bit image and encoded as a compressed SBIG row.
    // The encoded rows are joined into the body that follows the header.
    for (int y = 0; y < 256; ++y) {
        row.assign(Row16(img, y), Row16(img, y) + 256);
        rows += testsupport::SbigCompressedRow(row);
    }
    testsupport::WriteSbigFile(files.file("b.st8"),
                               testsupport::SbigHeader("ST-8 Compressed Image",
                                                       {"File_version = 3", "Width = 256", "Height = 256",
                                                        "Exposure = 1500", "Focal_length = 1000",
                                                        "X_pixel_size = 0.009", "Date = 06/14/2005",
                                                        "Time = 21:03:45", "End"}),
                               rows);
    // The pixel callback returns the same values as the TIFF and SBIG files, so all three files
    // hold one star field.
    ASSERT_TRUE(testsupport::WriteDng(files.file("c.dng"), 256, 256, false, 1,
                                      [img](int x, int y, int) { return Row16(img, y)[x]; }));

    // The three paths come back from a single file pick, and the rows keep this order: 0 is the
    // TIFF, 1 the SBIG file and 2 the DNG.
    feedback.fileAnswers.push_back({files.file("a.tif"), files.file("b.st8"), files.file("c.dng")});
    dlg->OnCommand(ID_OPEN);
    ASSERT_EQ(dlg->Model()->rowCount(), 3);
    dlg->OnCommand(ID_MEASURE_ALL);
    EXPECT_TRUE(feedback.messages.empty());
    for (int r = 0; r < 3; ++r) {
        const ImageProp& p = *dlg->Model()->Prop(r);
        SCOPED_TRACE(p.fileName);
        // The DNG is allowed 0.4 of FWHM error, the other two files 0.1.
        EXPECT_NEAR(p.fwhm, 3.0, p.fileName == "c.dng" ? 0.4 : 0.1);
        EXPECT_GT(p.starCount, 20u);
    }
    // The SBIG header's values: exposure in hundredths of a second, 9 um pixels at 1000 mm.
    const ImageProp& sbig = *dlg->Model()->Prop(1);
    ASSERT_EQ(sbig.fileName, "b.st8");
    EXPECT_FLOAT_EQ(sbig.exposure, 15);
    EXPECT_FLOAT_EQ(sbig.focalLength, 1000);
    EXPECT_FLOAT_EQ(sbig.pixelSize, 9);
    // The scale is 0.009 mm over 1000 mm, which is 9e-6 rad. Multiplied by 206264.8 arcseconds per
    // radian, that gives 1.8563833 arcseconds per pixel.
    EXPECT_NEAR(sbig.scale, 1.8563833, 1e-6);
    const ImageProp& tiff = *dlg->Model()->Prop(0);
    // The TIFF carries no exposure or focal length, so both stay 0.
    EXPECT_EQ(tiff.focalLength, 0);
    EXPECT_EQ(tiff.exposure, 0);
}
