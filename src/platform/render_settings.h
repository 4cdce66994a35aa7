#pragma once

// How Qt Quick draws the program's window; set before the window exists.
// The program and its frame benchmark set them alike.
void applyRenderSettings();
