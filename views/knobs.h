// The collimation display: the chip as a grey circle, an arrow from its centre towards the optical
// axis, the offset's text and, with knob advice on, the camera's frame and the three collimation
// knobs with the one to turn lit and an arrow for the direction. Dragging with the left button turns
// the knobs' position, with the right button the camera; Ctrl+F4 switches the advice.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>

class CKnobs : public QWidget {
public:
    explicit CKnobs(QWidget* parent = nullptr);

    // Members in the system's order.
    double knobAngle = 0;     // position angle of knob A, radians (setting "Knob Position Angle")
    int turn[3] = {0, 0, 0};  // advised turn per knob, set at every paint
    QString knobNames[3];     // the creators set "A", "B", "C"
    int selectedKnob = -1;    // the advised knob, set at every paint
    double offsetX = 0;       // offset of the optical axis from the chip centre, pixels, y upward
    double offsetY = 0;
    double scale = 1.0;       // arcseconds per pixel for the offset text; 0 or less shows pixels
    int advice = 0;           // knob advice on (setting "Collimation Knob Advice")
    bool dragging = false;
    int dragX = 0, dragY = 0;
    int knobPulls = 0;        // main window option Collimation Knob Pulls
    int mirrorFlip = 0;       // main window option Mirror Flip
    bool stale = false;       // the last real-time result is older than 3000 ms
    int alternate = 0;        // negative when the main window option Alternate Directions is on
    bool cameraDrag = false;  // the drag turns the camera
    float cameraAngle = 0;    // rotation of the camera, radians (setting "Camera Angle")

    // Paints the whole display into an image of `size` (black where the chip is not) and sets
    // `turn` and `selectedKnob`.
    QImage DrawItem(const QSize& size);

    void OnLButtonDown(const QPoint& p);
    void OnRButtonDown(const QPoint& p);
    void OnMouseMove(const QPoint& p);
    void OnLButtonUp();
    void OnRButtonUp();
    // True when the key was handled (Ctrl+F4).
    bool OnKeyDown(int key, Qt::KeyboardModifiers modifiers);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
