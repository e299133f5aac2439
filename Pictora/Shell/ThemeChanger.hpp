#pragma once

#include "core/Bundle.hpp"
#include "gfx/Color.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ui {
class Window;
}

namespace Pictora {

enum class ThemeTypes { DARK, LIGHT };
std::string_view toString(ThemeTypes theme);
std::optional<ThemeTypes> themeTypeFromString(std::string_view text);

enum class ThemeRole {
    primary, primaryVariant, navigationBackground, navigationTitle, background, surface, surface2, onSurface,
    onSurface2, error, onPrimary, onLightPrimary, onBackground, onBackgroundLow, onFeedButton, onError,
};
enum class ThemePalette {
    AppPrimary, Primary, PrimaryVariant, Accent, Accent2, Background, Gradient1, Gradient2, Surface, Surface1,
    Surface2, Surface3, Surface4, Surface5, Surface60, OnBg, Clear, Error, OnSurface, OnSurface60, OnPrimary,
    OnBackground70, OnFeedBg,
};
enum class EditorColor {
    background, buttonBackground, buttonTextColor, selectedButtonBackground, selectedButtonTint,
    subcSelectedCellBg, supcSelectedCellBg, titlesSelectedText, titlesUnselectedText, unselectedGenderIcon,
    unselectedButtonTint, filterFailBackground, tipBackground, tipTint, plainButtonBackground, error60, error,
    shareTmpErrorText,
};

inline constexpr std::size_t kThemeRoleCount = 16;
inline constexpr std::size_t kThemePaletteCount = 23;
inline constexpr std::size_t kEditorColorCount = 18;

std::string_view rawName(ThemeRole role);
std::string_view rawName(ThemePalette palette);
std::optional<ThemePalette> paletteFromRawName(std::string_view name);
// The colour asset names: first character upper case (roles), lower case
// (palette), the asset name itself (editor colours).
std::string assetName(ThemeRole role);
std::string assetName(ThemePalette palette);
std::string_view assetName(EditorColor color);
std::optional<EditorColor> editorColorFromAssetName(std::string_view name);

// Applies the saved light or dark choice to the application's window.
class ThemeChanger {
public:
    // Points SwitchButton::themeSource() at the shared changer's current theme.
    ThemeChanger();

    static ThemeChanger& shared();
    static void resetShared();

    std::optional<ThemeTypes> currentTheme;

    // First launch: the window's own style decides and is saved under
    // "currentTheme"; later launches apply the saved string.
    void applySavedTheme();
    // Shows `theme` in `window` at once: the current theme and the window's
    // style, which views follow as their traits change. Saving is the caller's.
    void show(ThemeTypes theme, ui::Window& window);
    // The window the theme applies to when the application delegate is not
    // the application's own (tests, tools).
    void setWindowSource(std::function<std::shared_ptr<ui::Window>()> source);

    // Registers every "*.colors.json" of the bundle in gfx::NamedColors.
    static std::size_t loadColors(const core::Bundle& bundle);

private:
    std::function<std::shared_ptr<ui::Window>()> windowSource_;
};

// Fixed to the current theme (dark while none is applied); clear when the asset is missing.
gfx::Color editorColor(EditorColor color, std::optional<double> alpha = std::nullopt);
// The editor colour for both appearances, following the drawing view's style
// (clear when the asset is missing), so a screen turns with the theme at once.
gfx::DynamicColor editorColors(EditorColor color, std::optional<double> alpha = std::nullopt);
// Dynamic colours that follow the drawing view's style. A missing asset is a
// packaging error and stops the program.
gfx::DynamicColor palette(ThemePalette color, double alpha = 1);
gfx::DynamicColor palette(std::string_view rawName, double alpha = 1);
gfx::DynamicColor role(ThemeRole color, double alpha = 1);

} // namespace Pictora
