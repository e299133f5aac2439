#pragma once

struct SDL_Window;
struct SDL_SysWMmsg;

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

// Whether a window-system event SDL passed on (SDL_SYSWMEVENT) says the X window
// `window` shows in was destroyed: by another client, or with the window manager's
// frame. SDL may have given the window a new X window meanwhile.
bool destroysWindow(const SDL_SysWMmsg* message, SDL_Window* window);
// Whether the X window `window` shows in still exists (asks the display); true when
// it is not on X.
bool windowExists(SDL_Window* window);

}  // namespace ui::detail
