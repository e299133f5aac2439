/*
 * Keeps the application's light or dark choice and turns colour enums into named colour assets.
 * applySavedTheme finds the window, takes the theme from GlobalKeeper or from the window's style,
 * and hands it to show, which overrides the window's style. The colour functions map an enum value
 * through a name table to an asset in gfx::NamedColors. The role and palette functions abort on a
 * missing asset, while the editor functions return clear. The one shared changer sits in a slot
 * guarded by a mutex, and it can be dropped and made again.
 */
#include "Pictora/Shell/ThemeChanger.hpp"

#include "Pictora/App/AppDelegate.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Views/SwitchButton.hpp"
#include "core/UserDefaults.hpp"
#include "ui/Application.hpp"
#include "ui/Resources.hpp"
#include "ui/Window.hpp"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace Pictora {

namespace {
// Indexed by the enum's numeric value, so the order must match ThemeRole entry for entry. A string
// too few still compiles and leaves an empty name at the end.
constexpr std::array<std::string_view, kThemeRoleCount> kRoles = {
    "primary",  "primaryVariant", "navigationBackground", "navigationTitle", "background", "surface",
    "surface2", "onSurface",      "onSurface2",           "error",           "onPrimary",  "onLightPrimary",
    "onBackground", "onBackgroundLow", "onFeedButton", "onError",
};
// Same order as ThemePalette; paletteFromRawName casts a position in this table back to the enum.
constexpr std::array<std::string_view, kThemePaletteCount> kPalette = {
    "AppPrimary", "Primary",  "PrimaryVariant", "Accent",   "Accent2",   "Background",  "Gradient1", "Gradient2",
    "Surface",    "Surface1", "Surface2",       "Surface3", "Surface4",  "Surface5",    "Surface60", "OnBg",
    "Clear",      "Error",    "OnSurface",      "OnSurface60", "OnPrimary", "OnBackground70", "OnFeedBg",
};
// Same order as EditorColor. These strings are the asset names used for lookup as they stand, so
// changing a spelling here means renaming the asset as well.
constexpr std::array<std::string_view, kEditorColorCount> kEditor = {
    "editor-background",
    "editor-button-background",
    "editor-button-text-color",
    "editor-selected-button-background",
    "editor-selected-buttont-tint",
    "editor-subc-selected-cell-bg",
    "editor-supc-selected-cell-bg",
    "editor-titles-selected-text",
    "editor-titles-unselected-text",
    "editor-unselected-gender-icon",
    "editor-unselected-button-tint",
    "editor-filter-fail-background",
    "editor-tip-background",
    "editor-tip-tint",
    "button-background",
    "error60",
    "error",
    "share-tmp-error-text",
};

// Guards the slot below. It is not recursive, and shared() runs the ThemeChanger constructor while
// holding it, so the constructor must not call shared().
std::mutex themeMutex;
std::unique_ptr<ThemeChanger>& themeSlot() {
    static std::unique_ptr<ThemeChanger> theme;
    return theme;
}

// Changes the case of the first character only: "navigationTitle" becomes "NavigationTitle". The
// casts to unsigned char are needed because toupper and tolower are undefined for negative char
// values.
std::string withFirst(std::string_view raw, bool upper) {
    std::string out(raw);
    if (!out.empty())
        out[0] = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(out[0]))
                                         : std::tolower(static_cast<unsigned char>(out[0])));
    return out;
}

// Gives the light and dark variants the same alpha. A missing asset is named on stderr before the
// abort, so the log tells which one to add.
gfx::DynamicColor requiredColor(const std::string& asset, double alpha) {
    auto color = gfx::NamedColors::shared().find(asset);
    if (!color) {
        std::fprintf(stderr, "[Pictora] the colour asset \"%s\" is missing from the application\n", asset.c_str());
        std::abort();
    }
    return {color->light.withAlpha(alpha), color->dark.withAlpha(alpha)};
}
} // namespace

std::string_view toString(ThemeTypes theme) { return theme == ThemeTypes::DARK ? "DARK" : "LIGHT"; }
// The match is exact and case-sensitive; "dark" gives nothing.
std::optional<ThemeTypes> themeTypeFromString(std::string_view text) {
    if (text == "DARK")
        return ThemeTypes::DARK;
    if (text == "LIGHT")
        return ThemeTypes::LIGHT;
    return std::nullopt;
}

std::string_view rawName(ThemeRole role) { return kRoles[static_cast<std::size_t>(role)]; }
std::string_view rawName(ThemePalette palette) { return kPalette[static_cast<std::size_t>(palette)]; }
// Compares with the capitalised enum spelling, not the asset name: "Primary" is found, "primary"
// is not.
std::optional<ThemePalette> paletteFromRawName(std::string_view name) {
    for (std::size_t i = 0; i < kPalette.size(); ++i)
        if (kPalette[i] == name)
            return static_cast<ThemePalette>(i);
    return std::nullopt;
}
// Case alone separates some role assets from palette assets: ThemeRole::primary looks up
// "Primary", while ThemePalette::Primary looks up "primary".
std::string assetName(ThemeRole role) { return withFirst(rawName(role), true); }
std::string assetName(ThemePalette palette) { return withFirst(rawName(palette), false); }
std::string_view assetName(EditorColor color) { return kEditor[static_cast<std::size_t>(color)]; }
std::optional<EditorColor> editorColorFromAssetName(std::string_view name) {
    for (std::size_t i = 0; i < kEditor.size(); ++i)
        if (kEditor[i] == name)
            return static_cast<EditorColor>(i);
    return std::nullopt;
}

// The installed function captures nothing, so it stays valid after resetShared() destroys this
// object, and then answers with no theme.
ThemeChanger::ThemeChanger() {
    // Reads whichever changer is shared at the time, without making one.
    SwitchButton::themeSource() = []() -> std::optional<SwitchTheme> {
        std::optional<ThemeTypes> theme;
        {
            // The theme is copied out under the lock and translated after the lock is released.
            std::lock_guard lock(themeMutex);
            if (auto& slot = themeSlot())
                theme = slot->currentTheme;
        }
        if (!theme)
            return std::nullopt;
        return *theme == ThemeTypes::DARK ? SwitchTheme::dark : SwitchTheme::light;
    };
}

// The returned reference is good only until resetShared(); callers should not keep it across a
// reset.
ThemeChanger& ThemeChanger::shared() {
    std::lock_guard lock(themeMutex);
    auto& slot = themeSlot();
    if (!slot)
        slot = std::make_unique<ThemeChanger>();
    return *slot;
}

// The next shared() call builds a changer with no current theme and no window source.
void ThemeChanger::resetShared() {
    std::lock_guard lock(themeMutex);
    themeSlot().reset();
}

void ThemeChanger::setWindowSource(std::function<std::shared_ptr<ui::Window>()> source) {
    windowSource_ = std::move(source);
}

// Returns without touching any state when there is neither an AppDelegate nor a window source. A
// source that yields a null window still lets the theme be chosen and stored.
void ThemeChanger::applySavedTheme() {
    std::shared_ptr<ui::Window> window;
    if (auto delegate = std::dynamic_pointer_cast<AppDelegate>(ui::Application::shared().delegate()))
        window = delegate->window;
    else if (windowSource_)
        window = windowSource_();
    else
        return;

    auto& keeper = GlobalKeeper::shared();
    if (keeper.currentTheme) {
        // Every saved string other than "LIGHT" counts as dark.
        currentTheme = *keeper.currentTheme == "LIGHT" ? ThemeTypes::LIGHT : ThemeTypes::DARK;
    } else {
        // Without a window this is false, so a first run with no window picks and saves LIGHT.
        bool dark = window && window->traitCollection().userInterfaceStyle == ui::UserInterfaceStyle::dark;
        currentTheme = dark ? ThemeTypes::DARK : ThemeTypes::LIGHT;
        // The keeper is updated along with the user defaults, so a second call in the same run
        // takes the saved branch instead of asking the window again.
        keeper.currentTheme = std::string(toString(*currentTheme));
        core::UserDefaults::standard().set("currentTheme", *keeper.currentTheme);
    }
    if (window)
        show(*currentTheme, *window);
}

void ThemeChanger::show(ThemeTypes theme, ui::Window& window) {
    currentTheme = theme;
    window.setOverrideUserInterfaceStyle(theme == ThemeTypes::LIGHT ? ui::UserInterfaceStyle::light
                                                                   : ui::UserInterfaceStyle::dark);
}

std::size_t ThemeChanger::loadColors(const core::Bundle& bundle) { return ui::loadNamedColors(bundle); }

// Resolves to one plain colour at the time of the call, so the result does not change with a later
// theme switch and has to be asked for again. The call also creates the shared changer if there is
// none yet.
gfx::Color editorColor(EditorColor color, std::optional<double> alpha) {
    auto appearance =
        ThemeChanger::shared().currentTheme == ThemeTypes::LIGHT ? gfx::Appearance::light : gfx::Appearance::dark;
    auto resolved = gfx::NamedColors::shared().resolve(std::string(assetName(color)), appearance);
    if (!resolved)
        return gfx::Color::clear();
    return alpha ? resolved->withAlpha(*alpha) : *resolved;
}

// Carries both variants and does not consult the changer's current theme. Without an alpha the
// asset's own values are returned unchanged.
gfx::DynamicColor editorColors(EditorColor color, std::optional<double> alpha) {
    auto found = gfx::NamedColors::shared().find(std::string(assetName(color)));
    if (!found)
        return gfx::Color::clear();
    if (!alpha)
        return *found;
    return {found->light.withAlpha(*alpha), found->dark.withAlpha(*alpha)};
}

gfx::DynamicColor palette(ThemePalette color, double alpha) { return requiredColor(assetName(color), alpha); }

// The name is not checked against the palette table. "Surface60" looks up "surface60", and a name
// with no matching asset aborts.
gfx::DynamicColor palette(std::string_view raw, double alpha) { return requiredColor(withFirst(raw, false), alpha); }

gfx::DynamicColor role(ThemeRole color, double alpha) { return requiredColor(assetName(color), alpha); }

} // namespace Pictora
