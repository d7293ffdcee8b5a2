// The "Display Range" tool window of an image view: the display minimum and range typed or stepped,
// applied to the view at once, and with "Apply to All" to every viewer showing the same kind of
// picture and kept as the defaults of views opened later. Maps are edited in FWHM pixels (0 .. 20),
// camera images in sample values (0 .. 65535). Enter and Esc hide it; the view shows it again.
#pragma once

#include <QDialog>

#include <string>

class CImageView;
class QKeyEvent;
class QShowEvent;
class QLineEdit;
class QPushButton;

class CDisplayRange : public QDialog {
public:
    // The window is made with the view as parent, so the viewer owns it.
    explicit CDisplayRange(CImageView* view);

    // Applies the two texts to the view (a rejected entry beeps and changes nothing).
    void Apply();
    // One step of an up-down control: iDelta -1 for the upper arrow.
    void OnDeltaPosMinimum(int iDelta);
    void OnDeltaPosRange(int iDelta);
    void OnApplyToAll();

    // Fills both controls (no change handlers run) from the texts.
    void SetTexts(const std::string& minimum, const std::string& range);

    std::string minimumText;
    std::string rangeText;
    CImageView* imageView;

    QLineEdit* MinimumEdit() const { return minimumEdit_; }
    QLineEdit* RangeEdit() const { return rangeEdit_; }

protected:
    // Enter ends the dialog as Esc does (the window hides); on the focused button it presses it.
    void keyPressEvent(QKeyEvent* event) override;
    // Each time the window is shown it asks the window system for the keyboard: the user opened it
    // to type into it (a tool window is otherwise left without the focus by window managers).
    void showEvent(QShowEvent* event) override;

private:
    void UpdateData();  // controls to texts
    void Step(std::string& text, int iDelta);
    bool MapMode() const;

    QLineEdit* minimumEdit_;
    QLineEdit* rangeEdit_;
    QPushButton* applyToAll_;
};
