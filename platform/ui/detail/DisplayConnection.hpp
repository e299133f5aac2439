#pragma once

namespace ui::detail {

// Xlib's own handlers end the process with exit(1) from inside whatever call
// met the error, while screens and workers still use the statics that exit
// destroys. Once this is called (before SDL opens the display, so SDL's
// handler passes errors on to ours):
// - an error in a request (a wake-up sent to a window just destroyed) is
//   logged and the program goes on;
// - a lost connection (the X server ended, the session closed) ends the
//   application as a stop signal does: the main thread terminates it, so it
//   saves what it saves when quitting, workers get their grace, and the
//   process leaves with status 0, past the exit handlers.
void handleDisplayErrors();
// True once the connection was lost: nothing more may be sent to the display.
bool displayLost();

}  // namespace ui::detail
