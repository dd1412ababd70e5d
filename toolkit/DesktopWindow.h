#pragma once

class QByteArray;
class QWidget;

// What a window manager may have done to a window behind the program's back,
// undone where the display lets a client ask for it (X11, through EWMH):
// rolled up (shaded). On another platform, or before the window has
// a native window, nothing happens.
//
// A shown window is asked to unroll; a hidden one loses the window manager's
// states it carried, so that its next show starts afresh
// (the states a withdrawn window keeps are read again when it is mapped).
void ClearWindowManagerStates(QWidget& Window);

// Brings Window to the front and gives it the focus at the request of another
// program (a later start of this one), where the desktop lets it: on X11 as
// the desktop's own task list does (_NET_ACTIVE_WINDOW); on Wayland with
// Token, the xdg-activation token the later start was launched with. Where
// the window did not get the focus, it asks for the user's attention.
void ActivateFromOutside(QWidget& Window, const QByteArray& Token);
