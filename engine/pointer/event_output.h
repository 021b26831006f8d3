// The event steps through which the pointer machines reach the window system, on either path.
#pragma once

#include <cstdint>

namespace penwise {

// Posts a left-button event at (x, y) through the pointer-event service: down when `down` is
// non-zero. Nothing happens while `connection` is 0.
void mouse_click(uint32_t connection, int down, float x, float y);
void mouse_click_r(uint32_t connection, int down, float x, float y);

// The steps of the pointer machines, at a screen position in pixels. Which path they take is
// fixed by macosx10_3; each step's events are listed where it is defined.
void pressAt(double x, double y);
void moveTo(double x, double y);
void releaseAt(double x, double y);
void bareReleaseAt(double x, double y);
void bareClickAt(double x, double y);
// `moveCursor`: whether the window-system path's closing event moves the pointer too.
void rightClickAt(double x, double y, bool moveCursor);
// Puts the pointer at (x, y) without a button event: through the window system when it is
// there, else through the pointer device.
void moveCursorToPoint(float x, float y);

// A pixel coordinate as the pointer-event service takes it: single precision truncated toward
// zero (out-of-range values are held at the int32 limits rather than left undefined).
int32_t truncatePixel(float v);

}  // namespace penwise
