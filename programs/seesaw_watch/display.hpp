// Whether windows can be shown: the image library's window toolkit ends the whole process
// inside its first window call when it cannot reach the X display, so the detector asks first.
#pragma once

// True when $DISPLAY names an X display that accepts a connection from this process.
bool display_available();
