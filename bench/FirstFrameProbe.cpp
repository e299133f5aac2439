// Preloaded into a program under measurement: when the program first presents a window's
// pixels through SDL, writes the window's size to the descriptor PICTORA_PROBE_FD names,
// then passes the call on. The same probe serves the application and its bare peer.
#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>
#include <unistd.h>

#include <SDL2/SDL.h>

namespace {

void firstFrame(SDL_Window* window) {
    static bool told = false;
    const char* fd = std::getenv("PICTORA_PROBE_FD");
    if (told || !fd)
        return;
    told = true;
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%d %d\n", w, h);
    const int out = std::atoi(fd);
    if (::write(out, line, std::size_t(n)) != n)
        std::perror("first frame probe");
    ::close(out);
}

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int SDL_UpdateWindowSurface(SDL_Window* window) {
    static auto real = next<int (*)(SDL_Window*)>("SDL_UpdateWindowSurface");
    const int result = real(window);
    firstFrame(window);
    return result;
}

int SDL_UpdateWindowSurfaceRects(SDL_Window* window, const SDL_Rect* rects, int count) {
    static auto real = next<int (*)(SDL_Window*, const SDL_Rect*, int)>("SDL_UpdateWindowSurfaceRects");
    const int result = real(window, rects, count);
    firstFrame(window);
    return result;
}

} // extern "C"
