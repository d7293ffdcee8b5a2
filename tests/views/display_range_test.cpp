// The display-range dialog: entries applied to the view, steps, and Apply to All over the open
// viewers of the same kind.
#include "analysis/brellin_app.h"
#include "engine/image/image_header.h"
#include "platform/desktop/screen_metrics.h"
#include "platform/feedback/feedback.h"
#include "views/display_range.h"
#include "views/image_view.h"
#include "tests/views/viewer_fixture.h"
#include "views/viewer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

class DisplayRangeDialogTest : public OpenViewersTest {
protected:
    // TheApp() outlives each test, and Apply to All writes its default ranges. They go back to 0
    // before the fixture's own teardown runs.
    void TearDown() override
    {
        TheApp().defaultDisplayMin = TheApp().defaultDisplayRange = 0;
        TheApp().defaultMapDisplayMin = TheApp().defaultMapDisplayRange = 0;
        OpenViewersTest::TearDown();
    }
    // Opens a shown 64 × 48 one-channel 16-bit viewer filled with 7000. isMap and threeD set its
    // kind before Create, and open_ keeps it for the fixture.
    CViewer* Open(bool isMap, bool threeD = false)
    {
        auto* v = new CViewer;
        v->image = NewImage16(64, 48, 1);
        FillImage(v->image, 7000);
        v->isMap = isMap;
        v->threeD = threeD;
        v->title = "t";
        v->Create();
        v->show();
        open_.push_back(v);
        return v;
    }
    // Sends the view's range command once. The command toggles the dialog, so a second call hides
    // it again; callers assert the result is not null.
    static CDisplayRange* Dialog(CViewer* v)
    {
        v->view->OnCommand(ID_DISPLAY_RANGE);
        return v->view->rangeDialog;
    }
};

TEST_F(DisplayRangeDialogTest, EntriesAreAppliedOrRefusedWithABeep)
{
    struct Case {
        bool map;
        const char *minimum, *range;
        int displayMin, displayRange;  // -1: refused
    };
    // Maps take 0 to 20 with minimum plus range below 20: 1.5 and 2 give 4915 and 6553, about
    // 1.5/20 and 2/20 of 65535. 19.5 + 0.5 reaches 20 and is refused, and so is a zero range,
    // while an unreadable minimum counts as 0. Images take whole numbers up to 65535: 65000 + 535
    // fits, but 536 more, or a negative minimum, is refused.
    const Case cases[] = {
        {true, "1.5", "2", 4915, 6553},   {true, "19.5", "0.5", -1, -1}, {true, "0", "0", -1, -1},
        {true, "x", "2", 0, 6553},        {false, "65000", "535", 65000, 535}, {false, "65000", "536", -1, -1},
        {false, "-1", "100", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.map << " " << c.minimum << " " << c.range);
        CViewer* v = Open(c.map);
        CDisplayRange* dlg = Dialog(v);
        ASSERT_NE(dlg, nullptr);
        // No case expects these values, so a refused entry shows as a view left untouched.
        v->view->displayMin = 11;
        v->view->displayRange = 22;
        // beeps is a running count, so each case compares against its own starting value.
        const int beeps = feedback.beeps;
        dlg->SetTexts(c.minimum, c.range);
        dlg->Apply();
        if (c.displayMin < 0) {
            EXPECT_EQ(feedback.beeps, beeps + 1);
            EXPECT_EQ(v->view->displayMin, 11);
            EXPECT_EQ(v->view->displayRange, 22);
        } else {
            EXPECT_EQ(feedback.beeps, beeps);
            EXPECT_EQ(v->view->displayMin, c.displayMin);
            EXPECT_EQ(v->view->displayRange, c.displayRange);
        }
    }
}

TEST_F(DisplayRangeDialogTest, StepsStayInsideTheScale)
{
    CViewer* map = Open(true);
    CDisplayRange* dlg = Dialog(map);
    dlg->SetTexts("19.95", "1");
    const int beeps = feedback.beeps;
    // A negative delta raises the value; stepping from 19.95 stops at 20.0, the top of the scale.
    dlg->OnDeltaPosMinimum(-1);  // upper arrow
    EXPECT_EQ(dlg->MinimumEdit()->text().toStdString(), "20.0");
    EXPECT_EQ(feedback.beeps, beeps + 1);  // 20 is refused by Apply
    dlg->SetTexts("0.05", "1");
    // Stepping down from 0.05 stops at the bottom of the scale, shown with one decimal as map
    // entries are.
    dlg->OnDeltaPosMinimum(1);
    EXPECT_EQ(dlg->MinimumEdit()->text().toStdString(), "0.0");

    CViewer* image = Open(false);
    dlg = Dialog(image);
    dlg->SetTexts("1000", "65500");
    // The range is held at 65535 rather than going past it. The minimum then steps down by 100,
    // from 1000 to 900, and from 50 it stops at 0.
    dlg->OnDeltaPosRange(-1);
    EXPECT_EQ(dlg->RangeEdit()->text().toStdString(), "65535");
    dlg->OnDeltaPosMinimum(1);
    EXPECT_EQ(dlg->MinimumEdit()->text().toStdString(), "900");
    dlg->SetTexts("50", "100");
    dlg->OnDeltaPosMinimum(1);
    EXPECT_EQ(dlg->MinimumEdit()->text().toStdString(), "0");
}

TEST_F(DisplayRangeDialogTest, ShownWithTheViewsValuesAndHiddenAgain)
{
    CViewer* map = Open(true);
    map->view->displayMin = 4915;
    map->view->displayRange = 6553;
    CDisplayRange* dlg = Dialog(map);
    EXPECT_TRUE(dlg->isVisible());
    // 4915 and 6553 show as 1.5 and 2.0, the view's values turned back onto the map scale.
    EXPECT_EQ(dlg->MinimumEdit()->text().toStdString(), "1.5");
    EXPECT_EQ(dlg->RangeEdit()->text().toStdString(), "2.0");
    // The same command while the dialog is up hides it.
    map->view->OnCommand(ID_DISPLAY_RANGE);
    EXPECT_FALSE(dlg->isVisible());

    // Enter in an entry and Esc hide it as well (keys as the window gets them); Enter on the focused
    // button presses it and leaves the window up. The view's command shows it again each time.
    struct Key {
        Qt::Key key;
        QWidget* focus;
        bool staysShown;
    };
    // findChild gives the first push button, and the check below expects pressing it to run Apply
    // to All.
    for (const Key& k : {Key{Qt::Key_Return, dlg->MinimumEdit(), false}, Key{Qt::Key_Enter, dlg->RangeEdit(), false},
                         Key{Qt::Key_Escape, dlg->MinimumEdit(), false},
                         Key{Qt::Key_Return, dlg->findChild<QPushButton*>(), true}}) {
        SCOPED_TRACE(k.key);
        map->view->OnCommand(ID_DISPLAY_RANGE);
        ASSERT_TRUE(dlg->isVisible());
        // Waits until the window is mapped, so focus and the key actually reach it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));
        k.focus->setFocus();
        // Cleared each round so the check after the key sees only what this key did.
        TheApp().defaultMapDisplayMin = 0;
        // Key_Enter is the keypad key, so it is sent with the keypad modifier.
        QTest::keyClick(dlg->windowHandle(), k.key, k.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_EQ(dlg->isVisible(), k.staysShown);
        EXPECT_EQ(TheApp().defaultMapDisplayMin == 1.5, k.staysShown);  // "Apply to All" ran
        // The command hides the dialog here, so the next round's command shows it again.
        if (dlg->isVisible())
            map->view->OnCommand(ID_DISPLAY_RANGE);
    }
    map->view->OnCommand(ID_DISPLAY_RANGE);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->MinimumEdit()->text().toStdString(), "1.5");
}

TEST_F(DisplayRangeDialogTest, ApplyToAllReachesViewersOfTheSameKindAndSetsTheDefaults)
{
    CViewer* a = Open(true);
    CViewer* b = Open(true);
    CViewer* image = Open(false);
    CViewer* plot = Open(true, true);
    // The two viewers the dialog must skip start at 11, to show they were not touched.
    image->view->displayMin = plot->view->displayMin = 11;
    CDisplayRange* dlg = Dialog(a);
    dlg->SetTexts("19.5", "0.5");  // refused by Apply, taken by Apply to All (the sum may reach 20)
    // Same kind means a map that is not 3-D: a and b change, while the image viewer and the 3-D
    // map do not.
    dlg->OnApplyToAll();
    for (CViewer* v : {a, b}) {
        // 19.5 and 0.5 on the 0 to 20 scale come to about 63897 and 1638.
        EXPECT_EQ(v->view->displayMin, 63897);
        EXPECT_EQ(v->view->displayRange, 1638);
    }
    EXPECT_EQ(image->view->displayMin, 11);
    EXPECT_EQ(plot->view->displayMin, 11);
    // The defaults keep the entries in the dialog's units, not 16-bit values, and the image
    // defaults stay 0.
    EXPECT_EQ(TheApp().defaultMapDisplayMin, 19.5);
    EXPECT_EQ(TheApp().defaultMapDisplayRange, 0.5);
    EXPECT_EQ(TheApp().defaultDisplayRange, 0);

    const int beeps = feedback.beeps;
    // 15 + 6 passes 20, so Apply to All beeps and leaves the defaults as they were.
    dlg->SetTexts("15", "6");
    dlg->OnApplyToAll();
    EXPECT_EQ(feedback.beeps, beeps + 1);
    EXPECT_EQ(TheApp().defaultMapDisplayMin, 19.5);

    CDisplayRange* imageDlg = Dialog(image);
    imageDlg->SetTexts("-0.5", "3000");  // judged after truncation: passes, but sets no view
    imageDlg->OnApplyToAll();
    EXPECT_EQ(image->view->displayMin, 11);
    EXPECT_EQ(TheApp().defaultDisplayMin, 0);
    // A minimum of 0 cannot be told apart from the reset value; the range of 3000 is what shows
    // the defaults were written.
    EXPECT_EQ(TheApp().defaultDisplayRange, 3000);
}

}  // namespace
