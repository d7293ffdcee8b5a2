// The optical workbench as its openers make it: optics from the collection, the summary in waves
// or raw, the term list and its check marks, refused entries, and the collection's lifetime.
#include "analysis/brellin_app.h"
#include "engine/analysis/star_coll.h"
#include "platform/desktop/screen_metrics.h"
#include "platform/feedback/feedback.h"
#include "views/image_view.h"
#include "views/viewer.h"
#include "views/workbench.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace {

class WorkbenchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const ScreenMetrics m{1600, 1000, 23, 4, 1600, 977};
        SetScreenMetrics(&m);
        TheApp().direct3D = std::make_unique<Direct3DRoot>();
        SetFeedback(&feedback);
    }
    void TearDown() override
    {
        for (auto& w : open_)
            if (w)
                w->OnCancel();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetFeedback(nullptr);
        TheApp().direct3D.reset();
        SetScreenMetrics(nullptr);
    }

    // A 1000 x 800 chip with a fit of 20 terms: tilt, focus, astigmatism and more.
    static std::shared_ptr<StarColl> Fitted()
    {
        auto c = std::make_shared<StarColl>();
        c->width = 1000;
        c->height = 800;
        c->centreX = 500;
        c->centreY = 400;
        c->pupilScale = 0.002;
        c->termCount = 20;
        c->pixelSize = 5e-6;
        c->focalLength = 0;
        c->aperture = 0.25;
        c->wavelength = 550;
        const double z[9] = {0.3, 0.1, 0, 0.05, 0.03, 0.04, 0.01, 0.02, 0};
        std::copy(z, z + 9, c->zernike);
        c->zernike[12] = 0.02;
        return c;
    }

    // Opened as the correction dialog's "Show details..." opens it.
    CWorkbench* Open(const std::shared_ptr<StarColl>& coll)
    {
        auto* w = new CWorkbench;
        w->starColl = coll;
        w->pixelUm = coll->pixelSize * 1e6;
        w->wavelengthNm = int(coll->wavelength);
        w->apertureMm = int(coll->aperture * 1000);
        w->Create();
        w->show();
        open_.emplace_back(w);
        return w;
    }

    static std::string Text(QLineEdit* e) { return e->text().toStdString(); }

    RecordingFeedback feedback;
    std::vector<QPointer<CWorkbench>> open_;
};

TEST_F(WorkbenchTest, OpticsComeFromTheCollectionWithDefaultsForMissingOnes)
{
    CWorkbench* w = Open(Fitted());
    EXPECT_EQ("250", Text(w->apertureEdit));
    EXPECT_EQ("2.5", Text(w->focalEdit));  // the collection's focal length is 0
    EXPECT_EQ("5", Text(w->pixelEdit));
    EXPECT_EQ("550", Text(w->wavelengthEdit));
    EXPECT_TRUE(w->waveUnitsCheck->isChecked());
    EXPECT_EQ(0, w->termList->topLevelItemCount());
    // The viewers are children lying exactly over their frames.
    ASSERT_TRUE(w->mapViewer && w->psfViewer);
    EXPECT_FALSE(w->mapViewer->isWindow());
    EXPECT_EQ(w->mapFrame->geometry(), w->mapViewer->geometry());
    EXPECT_EQ(w->psfFrame->geometry(), w->psfViewer->geometry());
}

TEST_F(WorkbenchTest, SummaryIsInWavesOrRawAndTheListHoldsTheFittedTerms)
{
    struct Case {
        bool waves;
        const char *tilt, *focus, *astigmatism, *coma, *term3;
    };
    // tilt sqrt((0.1 - 2 x 0.01)^2 + (0 - 2 x 0.02)^2); a = 2 x 0.05 = 0.1, b = 0.05: focus a - b,
    // astigmatism -b; coma 3 sqrt(0.01^2 + 0.02^2); 9 um at 500 nm is 18 waves per unit.
    const Case cases[] = {{false, "0.0894", "0.0500", "-0.0500", "0.0671", "0.05000"},
                          {true, "1.6100", "0.9000", "-0.9000", "1.2075", "0.90000"}};
    for (const Case& c : cases) {
        auto coll = Fitted();
        CWorkbench* w = Open(coll);
        w->waveUnitsCheck->setChecked(c.waves);
        w->pixelEdit->setText("9");
        w->wavelengthEdit->setText("500");
        w->focalEdit->setText("1.5");
        w->OnCalculate();
        EXPECT_EQ(c.tilt, Text(w->tiltEdit));
        EXPECT_EQ(c.focus, Text(w->focusEdit));
        EXPECT_EQ(c.astigmatism, Text(w->astigmatismEdit));
        EXPECT_EQ(c.coma, Text(w->comaEdit));
        // The optics went into the collection.
        EXPECT_DOUBLE_EQ(9e-6, coll->pixelSize);
        EXPECT_DOUBLE_EQ(500, coll->wavelength);
        EXPECT_DOUBLE_EQ(1.5, coll->focalLength);
        EXPECT_DOUBLE_EQ(0.25, coll->aperture);
        // termCount rows numbered from 0, the piston off.
        ASSERT_EQ(20, w->termList->topLevelItemCount());
        EXPECT_EQ("0", w->termList->topLevelItem(0)->text(0).toStdString());
        EXPECT_EQ(Qt::Unchecked, w->termList->topLevelItem(0)->checkState(0));
        EXPECT_EQ(Qt::Checked, w->termList->topLevelItem(19)->checkState(0));
        EXPECT_EQ(c.term3, w->termList->topLevelItem(3)->text(1).toStdString());
        EXPECT_EQ("19", w->termList->topLevelItem(19)->text(0).toStdString());
        // The aberration map is no FWHM map: its plot shows no FWHM lines.
        ASSERT_TRUE(w->mapViewer->threeD);
        EXPECT_FALSE(w->mapViewer->plot.showOverlay);
    }
}

TEST_F(WorkbenchTest, AllTermsUncheckedGiveAPerfectWavefront)
{
    CWorkbench* w = Open(Fitted());
    w->OnCalculate();
    EXPECT_NE("0.0000", Text(w->pvEdit));
    EXPECT_NE("1.0000", Text(w->strehlEdit));
    for (int i = 0; i < w->termList->topLevelItemCount(); ++i)
        w->termList->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    w->OnCalculate();
    EXPECT_EQ("0.0000", Text(w->pvEdit));
    EXPECT_EQ("0.0000", Text(w->rmsEdit));
    EXPECT_EQ("1.0000", Text(w->strehlEdit));
    EXPECT_EQ("0.0000", Text(w->tiltEdit));
    EXPECT_EQ(Qt::Unchecked, w->termList->topLevelItem(5)->checkState(0));
    // Both viewers show their pictures, still over their frames.
    ASSERT_TRUE(w->mapViewer->view && w->psfViewer->view);
    EXPECT_EQ(w->mapFrame->geometry(), w->mapViewer->geometry());
    EXPECT_EQ(w->psfFrame->geometry(), w->psfViewer->geometry());
}

TEST_F(WorkbenchTest, RefusedEntriesChangeNothing)
{
    struct Case {
        QLineEdit* CWorkbench::*edit;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {&CWorkbench::focalEdit, "0", "Enter a number greater than 0."},
        {&CWorkbench::focalEdit, "-2", "Enter a number greater than 0."},
        {&CWorkbench::wavelengthEdit, "99", "Enter an integer between 100 and 1500."},
        {&CWorkbench::apertureEdit, "20001", "Enter an integer between 10 and 20000."},
        {&CWorkbench::pixelEdit, "0.5", "Enter a number between 1 and 200."},
    };
    for (const Case& c : cases) {
        auto coll = Fitted();
        CWorkbench* w = Open(coll);
        (w->*c.edit)->setText(c.text);
        feedback.messages.clear();
        w->OnCalculate();
        ASSERT_EQ(1u, feedback.messages.size()) << c.text;
        EXPECT_EQ(c.message, feedback.messages[0].text);
        EXPECT_DOUBLE_EQ(0, coll->focalLength);
        EXPECT_DOUBLE_EQ(5e-6, coll->pixelSize);
        EXPECT_EQ(0, w->termList->topLevelItemCount());
    }
}

TEST_F(WorkbenchTest, TheCollectionLivesAsLongAsTheWorkbenchHoldsIt)
{
    auto coll = Fitted();
    std::weak_ptr<StarColl> watch = coll;
    CWorkbench* w = Open(coll);
    coll.reset();  // the opener lets go (a flattener replaced in its dialog)
    w->OnCalculate();
    EXPECT_EQ(20, w->termList->topLevelItemCount());
    EXPECT_FALSE(watch.expired());
    w->OnCancel();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.expired());
}

TEST_F(WorkbenchTest, EscInAPictureClosesTheWorkbenchAndAPictureThatWentIsLeftAlone)
{
    // Esc typed into either picture is the workbench's Esc: the workbench closes with its pictures.
    for (auto picture : {&CWorkbench::psfViewer, &CWorkbench::mapViewer}) {
        QPointer<CWorkbench> w = Open(Fitted());
        w->OnCalculate();
        QPointer<CViewer> viewer = (*w).*picture;
        ASSERT_TRUE(viewer && viewer->view);
        viewer->view->setFocus();
        ASSERT_EQ(viewer->view, w->focusWidget());
        QTest::keyClick(w->windowHandle(), Qt::Key_Escape);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(w);
        EXPECT_FALSE(viewer);
    }
    // A picture closed some other way is gone for the workbench too: Calculate and closing go on
    // without it.
    QPointer<CWorkbench> w = Open(Fitted());
    w->psfViewer->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(w->psfViewer);
    w->OnCalculate();
    EXPECT_EQ(20, w->termList->topLevelItemCount());
    ASSERT_TRUE(w->mapViewer && w->mapViewer->view);
    w->OnCancel();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(w);
}

}  // namespace

namespace {

// The edit as the user sees it: its picture, without the focus (no cursor drawn).
QImage Picture(QLineEdit* edit)
{
    QImage image(edit->size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    edit->render(&image);
    return image;
}

// True when `edit` shows its whole text: its picture matches, column for column up to its right
// frame, the picture of the same edit made much wider, where nothing scrolls. A text one pixel too
// wide is scrolled to keep the cursor at its end visible and shifts every column.
bool ShowsWholeText(QLineEdit* edit)
{
    edit->clearFocus();
    QLineEdit wide;
    wide.setFont(edit->font());
    wide.setText(edit->text());
    wide.setCursorPosition(edit->cursorPosition());
    wide.resize(edit->width() + 200, edit->height());
    const QImage narrow = Picture(edit);
    const QImage reference = Picture(&wide);
    const int columns = edit->width() - 4;  // the right frame and margin differ
    for (int y = 0; y < narrow.height(); ++y)
        for (int x = 0; x < columns; ++x)
            if (narrow.pixel(x, y) != reference.pixel(x, y))
                return false;
    return true;
}

}  // namespace

TEST_F(WorkbenchTest, TheOpticsBoxesShowTheirLongestValuesWhole)
{
    auto coll = Fitted();
    coll->focalLength = 0.626855;
    coll->pixelSize = 123.457e-6;
    coll->aperture = 20.0;
    coll->wavelength = 1500;
    CWorkbench* w = Open(coll);
    struct Case {
        QLineEdit* edit;
        const char* text;
    };
    const Case cases[] = {{w->focalEdit, "0.626855"}, {w->pixelEdit, "123.457"}, {w->apertureEdit, "20000"},
                          {w->wavelengthEdit, "1500"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Text(c.edit), c.text);
        EXPECT_TRUE(ShowsWholeText(c.edit)) << "width " << c.edit->width();
    }
    // Another focal length of six digits, as typed.
    w->focalEdit->setText(QStringLiteral("12.3457"));
    EXPECT_TRUE(ShowsWholeText(w->focalEdit));
}
