// bare_window WIDTH HEIGHT: the peer of a launch, an SDL window of that size that fills its
// surface, presents it and then waits for events at the pace a window host polls, until closed.
#include <cstdlib>

#include <SDL2/SDL.h>

int main(int argc, char** argv) {
    if (argc != 3)
        return 64;
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return 1;
    SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                          SDL_WINDOW_SHOWN);
    if (!window)
        return 1;
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (!surface)
        return 1;
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 255, 255, 255));
    SDL_UpdateWindowSurface(window);
    for (bool open = true; open;) {
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, 16) && (e.type == SDL_QUIT ||
                                             (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)))
            open = false;
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
