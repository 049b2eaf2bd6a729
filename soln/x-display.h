#ifndef PLEXA_X_DISPLAY_H
#define PLEXA_X_DISPLAY_H

// Whether the X display name (null: $DISPLAY) accepts a connection. Asked
// before GLUT connects, since GLUT ends the process when it cannot. Apart
// from the viewer's source because Xlib's names (Display) clash with it.
bool CanOpenXDisplay(const char* name);

#endif  // PLEXA_X_DISPLAY_H
