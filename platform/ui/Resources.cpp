/*
 * Resolves names to fonts, images, colours and translated strings, and keeps an in-memory
 * pasteboard and a log of haptic feedback. Image::named() searches a bundle and decodes through
 * fromFile(). Image::draw() then paints the art directly, or for a tinted template goes through
 * tinted(), which keeps what rendered() makes. Strings run from localized() through loadTable() to
 * parseStrings(), with formatLocalized() filling in arguments as a separate step. Rasters, tints,
 * named images and string tables each have a process-wide cache with its own mutex. Image work is
 * done outside those locks, while string tables are read with theirs held.
 */
#include "ui/Resources.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/Locale.hpp"
#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "gfx/LruCache.hpp"
#include "ui/Screen.hpp"

namespace ui {

namespace {

std::string lowerCase(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 would be as plain char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Reads a whole file. An empty file gives an empty vector, so nullopt stands only for a path that
// is no regular file, can't be opened or fails while being read.
std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path& path) {
    // A folder opens like a file but its read throws from the stream buffer.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    try {
        return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return std::nullopt;
    }
}

// Family to substitute family, with the keys in lower case. Both setFontFallback() and
// resolvedFamily() must lower the name, or an entry is never met.
std::map<std::string, std::string>& fallbacks() {
    static std::map<std::string, std::string> map;
    return map;
}

// "PlayfairDisplay" -> "Playfair Display".
std::string splitCamel(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // A space goes in only where a capital follows a small letter, so a run of capitals stays
        // joined: "PTSans" is unchanged, while "OpenSans" becomes "Open Sans".
        if (i > 0 && std::isupper(static_cast<unsigned char>(name[i])) && std::islower(static_cast<unsigned char>(name[i - 1])))
            out += ' ';
        out += name[i];
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------- fonts

void setFontFallback(const std::string& family, const std::string& fallbackFamily) {
    fallbacks()[lowerCase(family)] = fallbackFamily;
}

// Picks a family that can be drawn: a registered fallback that is available, then the name as
// given, then the name split at its capitals, then "Inter". Empty names and names starting with a
// dot go straight to "Inter".
std::string resolvedFamily(std::string_view family) {
    static std::mutex mutex;
    static std::map<std::string, std::string> cache;
    std::lock_guard lock(mutex);
    std::string key(family);
    // Fallbacks are looked up before the cache and their result isn't cached, so one registered
    // after a family was first resolved still takes effect.
    if (auto it = fallbacks().find(lowerCase(key)); it != fallbacks().end()) {
        if (gfx::fontFamilyAvailable(it->second)) return it->second;
    }
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    std::string result = "Inter";
    if (!family.empty() && family.front() != '.') {
        if (gfx::fontFamilyAvailable(family)) result = key;
        else if (auto spaced = splitCamel(family); spaced != key && gfx::fontFamilyAvailable(spaced)) result = spaced;
    }
    cache[key] = result;
    return result;
}

// Splits a name such as "PlayfairDisplay-SemiBoldItalic" at its last dash. The style
// "semibolditalic" sets italic and semibold, and the family part goes through resolvedFamily(),
// which can find "Playfair Display". Without a dash, or with only a leading one, the whole name is
// the family and the style is regular.
gfx::Font fontNamed(std::string_view name, double size) {
    std::string family(name), style;
    if (auto dash = name.rfind('-'); dash != std::string_view::npos && dash > 0) {
        family = std::string(name.substr(0, dash));
        style = lowerCase(std::string(name.substr(dash + 1)));
    }
    gfx::Font font;
    font.size = size;
    font.italic = style.find("italic") != std::string::npos || style.find("oblique") != std::string::npos;
    // Searched in order with the first match winning, so compound words must stand before the
    // words they contain: with "bold" ahead of "semibold", "semibold" would come out as bold.
    static const std::pair<const char*, int> weights[] = {
        {"ultralight", gfx::FontWeight::ultraLight}, {"extralight", gfx::FontWeight::ultraLight},
        {"semibold", gfx::FontWeight::semibold},     {"demibold", gfx::FontWeight::semibold},
        {"extrabold", gfx::FontWeight::heavy},       {"ultrabold", gfx::FontWeight::heavy},
        {"thin", gfx::FontWeight::thin},             {"light", gfx::FontWeight::light},
        {"medium", gfx::FontWeight::medium},         {"bold", gfx::FontWeight::bold},
        {"heavy", gfx::FontWeight::heavy},           {"black", gfx::FontWeight::black},
    };
    font.weight = gfx::FontWeight::regular;
    for (const auto& [word, weight] : weights) {
        if (style.find(word) != std::string::npos) {
            font.weight = weight;
            break;
        }
    }
    font.family = resolvedFamily(family);
    return font;
}

gfx::Font systemFont(double size, int weight) { return gfx::Font{resolvedFamily("Inter"), size, weight, false}; }
gfx::Font boldSystemFont(double size) { return systemFont(size, gfx::FontWeight::bold); }
gfx::Font italicSystemFont(double size) { return gfx::Font{resolvedFamily("Inter"), size, gfx::FontWeight::regular, true}; }

// ---------------------------------------------------------------- images

Image::Image(gfx::Image bitmap) : bitmap_(std::move(bitmap)) {}

Image Image::fromSVG(gfx::SVGDocument document) {
    Image image;
    image.svg_ = std::move(document);
    return image;
}

// An image holds either vector art or pixels; wherever both could be asked, svg_ decides.
gfx::Size Image::size() const { return svg_ ? svg_->intrinsicSize() : bitmap_.size(); }

namespace {
// Vector art drawn to pixels, by document and scale: screens ask for the same icons on
// every visit, and art drawn ahead on another thread is then only looked up.
struct RasterKey {
    std::uint64_t document;
    double scale;
    bool operator==(const RasterKey&) const = default;
};
struct RasterKeyHash {
    std::size_t operator()(const RasterKey& k) const {
        return std::hash<std::uint64_t>()(k.document) ^ (std::hash<double>()(k.scale) << 1);
    }
};
// Guards keptRasters(), including the picture a lookup points to.
std::mutex rasterMutex;
gfx::LruCache<RasterKey, gfx::Image, RasterKeyHash>& keptRasters() {
    // Allocated once and never deleted, so that code still running while statics are destroyed at
    // exit can use it. The limit is 16 MiB, matching the byte costs given on insert.
    static auto* cache = new gfx::LruCache<RasterKey, gfx::Image, RasterKeyHash>(16u << 20);
    return *cache;
}
}  // namespace

// Gives pixels for the image. A bitmap image returns what it holds whatever the scale; vector art
// is drawn at the scale asked for and kept.
gfx::Image Image::bitmap(double scale) const {
    if (!svg_) return bitmap_;
    // A scale of zero or less becomes the main screen's before the key is made, so on a screen of
    // scale 2, bitmap(0) and bitmap(2) share one entry.
    const RasterKey key{svg_->identifier(), scale > 0 ? scale : Screen::main().scale()};
    {
        std::lock_guard lock(rasterMutex);
        // Copied while the lock is held, because an insert on another thread may evict the entry
        // behind the pointer.
        if (const gfx::Image* kept = keptRasters().find(key)) return *kept;
    }
    // Drawn without the lock, so slow art doesn't hold up other lookups. Two threads that miss
    // together both draw it, which costs time but gives the same picture.
    gfx::Image drawn = gfx::renderSVG(*svg_, size(), key.scale);
    std::lock_guard lock(rasterMutex);
    // The cost is the pixel bytes plus 64 for the entry. An empty result is kept too, at 64, so
    // art that draws nothing isn't tried again on each call.
    keptRasters().insert(key, drawn, drawn.empty() ? 64 : drawn.bitmap().rowBytes() * std::size_t(drawn.pixelHeight()) + 64);
    return drawn;
}

Image Image::withRenderingMode(ImageRenderingMode mode) const {
    Image copy = *this;
    copy.mode_ = mode;
    return copy;
}

Image Image::imageFlippedForRightToLeftLayoutDirection() const {
    Image copy = *this;
    copy.flips_ = true;
    return copy;
}

// Compares identity, not looks: the same pixel storage or the same SVG document, plus equal mode
// and flip flag. For an image without pixels the sharing test has to come out false, which lets
// two vector images go on to the document comparison.
bool Image::operator==(const Image& o) const {
    return mode_ == o.mode_ && flips_ == o.flips_ && bitmap_.sharesPixelsWith(o.bitmap_) == !bitmap_.empty() &&
           svg_.has_value() == o.svg_.has_value() && (!svg_ || &svg_->impl() == &o.svg_->impl());
}

std::optional<Image> Image::fromFile(const std::filesystem::path& path) {
    auto ext = lowerCase(path.extension().string());
    if (ext == ".svg") {
        auto doc = gfx::SVGDocument::fromFile(path);
        if (!doc) return std::nullopt;
        return fromSVG(*doc);
    }
    auto bytes = readFile(path);
    if (!bytes) return std::nullopt;
    auto decoded = gfx::decodeImage(*bytes);
    if (!decoded) return std::nullopt;
    double scale = 1;
    auto stem = path.stem().string();
    if (stem.size() > 3 && stem.compare(stem.size() - 3, 3, "@2x") == 0) scale = 2;
    if (stem.size() > 3 && stem.compare(stem.size() - 3, 3, "@3x") == 0) scale = 3;
    return Image(decoded->withScale(scale));
}

namespace {
std::mutex imageMutex;
std::map<std::string, Image>& imageCache() {
    static std::map<std::string, Image> cache;
    return cache;
}
}  // namespace

// Drops only images found by name. Rasters and tinted pictures stay in their own caches, and Image
// values already handed out aren't touched.
void Image::clearCache() {
    std::lock_guard lock(imageMutex);
    imageCache().clear();
}

// Finds a picture by name in the bundle's resource folder, then in its "Images" folder. Only
// successes are cached: a missing name is searched again on each call, and a file added later is
// found.
std::optional<Image> Image::named(std::string_view name, const std::optional<core::Bundle>& bundle) {
    // A name with ".." anywhere is refused, since it is appended to a folder path and could climb
    // out of it.
    if (name.empty() || name.find("..") != std::string_view::npos) return std::nullopt;
    core::Bundle b = bundle ? *bundle : core::Bundle::main();
    // The bundle's path is part of the key, so two bundles can each have an "icon" without mixing
    // them up.
    std::string key = b.bundlePath().string() + "\n" + std::string(name);
    {
        std::lock_guard lock(imageMutex);
        if (auto it = imageCache().find(key); it != imageCache().end()) return it->second;
    }
    std::optional<Image> found;
    std::filesystem::path where;
    // A name may carry its file's extension ("icon.png").
    const bool hasExtension = name.ends_with(".png") || name.ends_with(".jpg") || name.ends_with(".svg");
    for (auto dir : {b.resourcePath(), b.resourcePath() / "Images"}) {
        for (const char* suffix : {"", ".svg", "@3x.png", "@2x.png", ".png", ".jpg", ".jpeg", ".webp"}) {
            if (!*suffix && !hasExtension) continue;
            auto path = dir / (std::string(name) + suffix);
            std::error_code ec;
            if (!std::filesystem::is_regular_file(path, ec)) continue;
            found = fromFile(path);
            // A file that exists but doesn't decode isn't the end of the search; the next suffix
            // is tried.
            if (found) {
                where = dir;
                break;
            }
        }
        if (found) break;
    }
    if (!found) return std::nullopt;
    // Optional "<name>.json": {"template-rendering-intent": "template", "language-direction": "left-to-right"}.
    if (auto meta = readFile(where / (std::string(name) + ".json"))) {
        // Parsing with exceptions off gives a discarded value for bad JSON. That is no object, so
        // the picture is used with its default mode and no flipping.
        auto json = nlohmann::json::parse(meta->begin(), meta->end(), nullptr, false);
        if (json.is_object()) {
            if (json.value("template-rendering-intent", "") == "template") found->mode_ = ImageRenderingMode::alwaysTemplate;
            if (json.value("template-rendering-intent", "") == "original") found->mode_ = ImageRenderingMode::alwaysOriginal;
            if (json.value("language-direction", "") == "left-to-right") found->flips_ = true;
        }
    }
    std::lock_guard lock(imageMutex);
    // Stored after the metadata is applied, so a cached image carries its mode and flip flag.
    imageCache()[key] = *found;
    return found;
}

namespace {
// Replaces the colour of every pixel by the tint and keeps only the shape. Bytes are in blue,
// green, red, alpha order with colour premultiplied by alpha: source alpha 128 under a pure red
// tint of alpha 0.5 gives red 64 and alpha 64.
void tintBitmap(gfx::Bitmap& bitmap, const gfx::Color& tint) {
    for (int y = 0; y < bitmap.height(); ++y) {
        auto* row = bitmap.row(y);
        for (int x = 0; x < bitmap.width(); ++x) {
            double a = row[x * 4 + 3] / 255.0 * tint.alpha;
            row[x * 4 + 0] = static_cast<std::uint8_t>(std::lround(tint.blue * a * 255));
            row[x * 4 + 1] = static_cast<std::uint8_t>(std::lround(tint.green * a * 255));
            row[x * 4 + 2] = static_cast<std::uint8_t>(std::lround(tint.red * a * 255));
            row[x * 4 + 3] = static_cast<std::uint8_t>(std::lround(a * 255));
        }
    }
}
}  // namespace

// Draws the image at its own size into new pixels, then tints and mirrors them. Here the tint
// applies in every mode but alwaysOriginal, whereas draw() asks isTemplate(). An image with no
// area gives an empty picture.
gfx::Image Image::rendered(double scale, std::optional<gfx::Color> tint, bool rightToLeft) const {
    gfx::Size s = size();
    if (s.width <= 0 || s.height <= 0) return {};
    gfx::ImageRenderer renderer(s, scale);
    auto image = renderer.image([&](gfx::Canvas& canvas) {
        if (svg_) canvas.drawSVG(*svg_, {{0, 0}, s});
        else canvas.drawImage(bitmap_, {{0, 0}, s});
    });
    bool applyTint = tint && mode_ != ImageRenderingMode::alwaysOriginal;
    bool mirror = rightToLeft && flips_;
    if (!applyTint && !mirror) return image;
    gfx::Bitmap bitmap = image.bitmap();
    if (applyTint) tintBitmap(bitmap, *tint);
    if (mirror) bitmap = gfx::flipped(bitmap, true, false);
    return gfx::Image(std::move(bitmap), scale);
}

namespace {
// Tinted pictures of template images by source, scale and tint: icons are drawn
// every frame, and tinting goes over every pixel.
struct TintKey {
    // Vector art is told apart by its document identifier and bitmaps by the address of their
    // pixels; the field not used stays zero or null.
    std::uint64_t document = 0;
    const void* pixels = nullptr;
    double scale = 0;
    gfx::Color tint;
    bool operator==(const TintKey&) const = default;
};
struct TintKeyHash {
    std::size_t operator()(const TintKey& k) const {
        std::size_t h = std::hash<std::uint64_t>()(k.document) ^ std::hash<const void*>()(k.pixels) * 31;
        // Multiplying between values makes their order count, so tints with red and blue swapped
        // don't hash alike.
        for (double v : {k.scale, k.tint.red, k.tint.green, k.tint.blue, k.tint.alpha}) h = h * 1000003u ^ std::hash<double>()(v);
        return h;
    }
};
struct Tinted {
    // The source pixels, so that a new picture at a freed address is not taken for it.
    std::weak_ptr<const gfx::Bitmap> source;
    gfx::Image image;
};
std::mutex tintMutex;
gfx::LruCache<TintKey, Tinted, TintKeyHash>& tintCache() {
    static auto* cache = new gfx::LruCache<TintKey, Tinted, TintKeyHash>(16u << 20);
    return *cache;
}
}  // namespace

// The tinted picture, never mirrored: draw() flips the canvas instead, so both layout directions
// share one entry.
gfx::Image Image::tinted(double scale, const gfx::Color& tint) const {
    TintKey key{svg_ ? svg_->identifier() : 0, svg_ ? nullptr : bitmap_.sharedBitmap().get(), scale, tint};
    {
        std::lock_guard lock(tintMutex);
        // For a bitmap, an expired source means the address in the key may now belong to other
        // pixels, so the entry is passed over and replaced below. Vector art has no source
        // pointer, which always reads as expired, hence the separate svg_ test.
        if (auto* kept = tintCache().find(key); kept && (svg_ || !kept->source.expired())) return kept->image;
    }
    gfx::Image image = rendered(scale, tint, false);
    std::lock_guard lock(tintMutex);
    tintCache().insert(key, Tinted{svg_ ? std::weak_ptr<const gfx::Bitmap>() : bitmap_.sharedBitmap(), image},
                       std::size_t(image.pixelWidth()) * std::size_t(image.pixelHeight()) * 4 + 64);
    return image;
}

void Image::draw(gfx::Canvas& canvas, const gfx::Rect& rect, std::optional<gfx::Color> tint, bool rightToLeft) const {
    if (empty()) return;
    bool applyTint = tint && isTemplate();
    bool mirror = rightToLeft && flips_;
    canvas.saveGState();
    if (mirror) {
        // Together these map x to 2 * midX - x, mirroring within the same rect: for x from 10 to
        // 30, midX is 20 and the edge at 10 lands on 30.
        canvas.translateBy(rect.midX() * 2, 0);
        canvas.scaleBy(-1, 1);
    }
    if (applyTint) {
        // Tinting yields pixels, so they are made at the density they will be shown at. A 24 by 24
        // icon drawn 48 by 24 on a canvas of scale 2 needs 2 * max(2, 1) = 4. The inner max avoids
        // dividing by zero, and the cap of 8 below bounds the memory for large zooms.
        double scale = std::max(1.0, canvas.scale()) * std::max(rect.width() / std::max(size().width, 1.0),
                                                                 rect.height() / std::max(size().height, 1.0));
        canvas.drawImage(tinted(std::min(scale, 8.0), *tint), rect);
    } else if (svg_) {
        canvas.drawSVG(*svg_, rect);
    } else {
        canvas.drawImage(bitmap_, rect);
    }
    canvas.restoreGState();
}

// ---------------------------------------------------------------- colours

std::optional<std::size_t> loadNamedColors(const std::filesystem::path& file) {
    auto bytes = readFile(file);
    if (!bytes) return std::nullopt;
    auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (!json.is_object()) return std::nullopt;
    std::size_t count = 0;
    for (auto& [name, value] : json.items()) {
        std::optional<gfx::Color> light, dark;
        if (value.is_string()) {
            light = gfx::Color::fromHex(value.get<std::string>());
        } else if (value.is_object()) {
            if (value.contains("light") && value["light"].is_string()) light = gfx::Color::fromHex(value["light"].get<std::string>());
            if (value.contains("dark") && value["dark"].is_string()) dark = gfx::Color::fromHex(value["dark"].get<std::string>());
        }
        // The light colour is required, so an entry with only "dark" is skipped with a message and
        // the rest still load. A missing dark colour takes the light one.
        if (!light) {
            std::fprintf(stderr, "[ui] colour \"%s\" in %s is not a colour; skipped\n", name.c_str(), file.string().c_str());
            continue;
        }
        gfx::NamedColors::shared().set(name, gfx::DynamicColor{*light, dark.value_or(*light)});
        ++count;
    }
    return count;
}

std::size_t loadNamedColors(const core::Bundle& bundle) {
    std::size_t count = 0;
    for (const auto& url : bundle.urls("json")) {
        if (!url.isFileURL()) continue;
        std::filesystem::path path = url.path();
        auto name = path.filename().string();
        // ".colors.json" has 12 characters; a file called just that, with nothing before it, is
        // passed over. Files that fail to load add 0 and don't stop the others.
        if (name.size() > 12 && name.compare(name.size() - 12, 12, ".colors.json") == 0) count += loadNamedColors(path).value_or(0);
    }
    return count;
}

std::optional<gfx::DynamicColor> namedColor(const std::string& name) { return gfx::NamedColors::shared().find(name); }

// ---------------------------------------------------------------- localisation

namespace {

using Table = std::map<std::string, std::string>;

// The platform's "key" = "value"; format, with comments.
std::optional<Table> parseStrings(const std::string& text) {
    Table table;
    std::size_t i = 0, n = text.size();
    auto skip = [&] {
        while (i < n) {
            if (std::isspace(static_cast<unsigned char>(text[i]))) ++i;
            else if (text.compare(i, 2, "//") == 0) i = text.find('\n', i) == std::string::npos ? n : text.find('\n', i);
            else if (text.compare(i, 2, "/*") == 0) {
                auto end = text.find("*/", i + 2);
                // A comment that is never closed swallows the rest of the text, and the main loop
                // then ends normally with the entries read so far.
                i = end == std::string::npos ? n : end + 2;
            } else break;
        }
    };
    auto quoted = [&]() -> std::optional<std::string> {
        if (i >= n || text[i] != '"') return std::nullopt;
        ++i;
        std::string out;
        while (i < n && text[i] != '"') {
            char c = text[i++];
            if (c == '\\' && i < n) {
                char e = text[i++];
                switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                default: out += e; break;
                }
            } else {
                out += c;
            }
        }
        // Running out of text before the closing quote is an error, unlike an unclosed comment.
        if (i >= n) return std::nullopt;
        ++i;
        return out;
    };
    while (true) {
        skip();
        if (i >= n) break;
        auto key = quoted();
        if (!key) return std::nullopt;
        skip();
        if (i >= n || text[i] != '=') return std::nullopt;
        ++i;
        skip();
        auto value = quoted();
        if (!value) return std::nullopt;
        skip();
        if (i < n && text[i] == ';') ++i;
        table[*key] = *value;
    }
    return table;
}

// Must be held for as long as a reference from loadTable() is in use, since
// clearLocalizationCache() destroys the tables.
std::mutex tableMutex;
std::map<std::string, std::optional<Table>>& tableCache() {
    static std::map<std::string, std::optional<Table>> cache;
    return cache;
}

// Loads "<language>.lproj/<table>.strings", or the ".json" beside it when that can't be read; a
// malformed .strings file doesn't fall back to JSON. Call with tableMutex held. Missing and
// malformed tables are cached as nullopt, so disk is searched once per key until the cache is
// cleared. Map nodes don't move, so the reference survives later inserts.
const std::optional<Table>& loadTable(const core::Bundle& bundle, const std::string& language, const std::string& table) {
    std::string key = bundle.bundlePath().string() + "\n" + language + "\n" + table;
    auto& cache = tableCache();
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    std::optional<Table> result;
    auto dir = bundle.resourcePath() / (language + ".lproj");
    if (auto bytes = readFile(dir / (table + ".strings"))) {
        result = parseStrings(std::string(bytes->begin(), bytes->end()));
        if (!result) std::fprintf(stderr, "[ui] %s: malformed strings table\n", (dir / (table + ".strings")).string().c_str());
    } else if (auto json = readFile(dir / (table + ".json"))) {
        auto parsed = nlohmann::json::parse(json->begin(), json->end(), nullptr, false);
        if (parsed.is_object()) {
            Table t;
            for (auto& [k, v] : parsed.items())
                if (v.is_string()) t[k] = v.get<std::string>();
            result = std::move(t);
        }
    }
    return cache.emplace(key, std::move(result)).first->second;
}

}  // namespace

// Looks the key up language by language and returns the key itself when none has it. A table
// lacking the key doesn't end the search, so a partly translated language is filled in from the
// next.
std::string localized(std::string_view key, std::string_view table, const std::optional<core::Bundle>& bundle) {
    core::Bundle b = bundle ? *bundle : core::Bundle::main();
    std::string name = table.empty() ? "Localizable" : std::string(table);
    std::vector<std::string> languages;
    for (const auto& lang : core::Locale::preferredLanguages()) {
        languages.push_back(lang);
        // A regional language is followed by its base: "pt-BR" tries "pt-BR", then "pt", before
        // the next preference. "en" and "Base" close the list.
        auto base = lang.substr(0, lang.find_first_of("-_"));
        if (base != lang) languages.push_back(base);
    }
    languages.push_back("en");
    languages.push_back("Base");
    std::lock_guard lock(tableMutex);
    for (const auto& lang : languages) {
        const auto& t = loadTable(b, lang, name);
        if (!t) continue;
        if (auto it = t->find(std::string(key)); it != t->end()) return it->second;
    }
    return std::string(key);
}

void clearLocalizationCache() {
    std::lock_guard lock(tableMutex);
    tableCache().clear();
}

// Fills a printf-like format with arguments that are already text: "%2$@ of %1$d" with {"10", "3"}
// gives "3 of 10". Width and precision act only on floating-point conversions; other arguments go
// in unchanged.
std::string formatLocalized(std::string_view format, const std::vector<std::string>& arguments) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        std::optional<std::size_t> position;
        std::size_t digits = j;
        while (digits < format.size() && std::isdigit(static_cast<unsigned char>(format[digits]))) ++digits;
        // Digits are a position only when "$" follows. Otherwise j stays put and they are read
        // again below as a width.
        if (digits > j && digits < format.size() && format[digits] == '$') {
            position = std::stoul(std::string(format.substr(j, digits - j)));
            j = digits + 1;
        }
        std::size_t specStart = j;
        while (j < format.size() && std::strchr("0123456789.-+ #", format[j])) ++j;
        std::string flags(format.substr(specStart, j - specStart));
        while (j < format.size() && std::strchr("lhqzt", format[j])) ++j;
        // The format ended inside a specifier, so its text is copied as it stands.
        if (j >= format.size()) {
            out += format.substr(i);
            break;
        }
        char conversion = format[j];
        // An unknown conversion is copied through and uses up no argument.
        if (!std::strchr("@sdiuxXfFeEgGc", conversion)) {
            out += format.substr(i, j - i + 1);
            i = j;
            continue;
        }
        // Positioned specifiers don't advance next, so plain ones count only among themselves. An
        // index past the end gives empty text; position 0 wraps to the largest value and ends up
        // there too.
        std::size_t index = position ? *position - 1 : next++;
        std::string arg = index < arguments.size() ? arguments[index] : std::string();
        if (std::strchr("fFeEgG", conversion) && !arg.empty()) {
            char buffer[64];
            // Length modifiers such as "l" were left out of flags, since the value passed is a
            // plain double. "%.1f" with "2.26" gives "2.3".
            std::string spec = "%" + flags + conversion;
            // std::stod throws for text that is no number or is out of range; the argument then
            // goes in as given.
            try {
                std::snprintf(buffer, sizeof buffer, spec.c_str(), std::stod(arg));
                arg = buffer;
            } catch (...) {
            }
        }
        out += arg;
        i = j;
    }
    return out;
}

// ---------------------------------------------------------------- pasteboard

Pasteboard& Pasteboard::general() {
    static Pasteboard board;
    return board;
}

std::optional<std::string> Pasteboard::string() const {
    if (strings_.empty()) return std::nullopt;
    return strings_.front();
}

void Pasteboard::setString(std::string text) { setStrings({std::move(text)}); }

// Like the other setters, this clears first, so new content replaces every kind of old content and
// the change count rises by exactly one.
void Pasteboard::setStrings(std::vector<std::string> strings) {
    clear();
    strings_ = std::move(strings);
}

std::optional<gfx::Image> Pasteboard::image() const {
    if (images_.empty()) return std::nullopt;
    return images_.front();
}

void Pasteboard::setImage(gfx::Image image) {
    clear();
    images_.push_back(std::move(image));
}

// The address is also stored as a string, so string() returns it to readers that know only text.
// It is copied there before being moved into url_.
void Pasteboard::setURL(std::string url) {
    clear();
    strings_.push_back(url);
    url_ = std::move(url);
}

// Counts as a change even when the board was already empty.
void Pasteboard::clear() {
    strings_.clear();
    images_.clear();
    url_.reset();
    ++changeCount_;
}

// ---------------------------------------------------------------- haptics

namespace {
std::mutex feedbackMutex;
std::vector<PlayedFeedback> feedbackLog;

// Records the feedback in a log of the latest 256; once full, the oldest entry at the front makes
// room.
void play(PlayedFeedback feedback) {
    constexpr std::size_t kept = 256;
    std::lock_guard lock(feedbackMutex);
    if (feedbackLog.size() == kept) feedbackLog.erase(feedbackLog.begin());
    feedbackLog.push_back(feedback);
}
}  // namespace

void ImpactFeedbackGenerator::impactOccurred(double intensity) {
    play({.kind = PlayedFeedback::Kind::impact, .style = style_, .intensity = intensity});
}

void NotificationFeedbackGenerator::notificationOccurred(Type type) {
    play({.kind = PlayedFeedback::Kind::notification, .type = type});
}

void SelectionFeedbackGenerator::selectionChanged() { play({.kind = PlayedFeedback::Kind::selection}); }

// Returns a copy, so the caller can go through it while other threads go on adding.
std::vector<PlayedFeedback> playedFeedback() {
    std::lock_guard lock(feedbackMutex);
    return feedbackLog;
}

void clearPlayedFeedback() {
    std::lock_guard lock(feedbackMutex);
    feedbackLog.clear();
}

}  // namespace ui
