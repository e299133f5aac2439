#pragma once
// The picture work behind the local AI platform: face analysis, effect and
// illusion stylisations, ×4 super-resolution, avatar pictures and stickers,
// face swaps onto template portraits, two people mixed and short H.264 clips.
// Photos come in and results go out as encoded bytes (JPEG or PNG; clips as
// MPEG-4), so the HTTP side never sees pixels. Pictures depend only on the
// input, and every function is thread-safe (jobs run on worker threads).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace devserver::ai {

using Bytes = std::vector<std::uint8_t>;
using BytesView = std::span<const std::uint8_t>;

struct ProcessingError {
    enum class Code {
        invalidImage,    // not a JPEG/PNG/WebP, or too large to decode
        noFace,          // no face found where one is needed
        unknownEffect,   // effect or variant id not in the catalogue
        deniedPrompt,    // the prompt holds a deny-listed word
        invalidArgument, // a count, size or factor out of range
        encodeFailed,    // the result could not be encoded (image or clip)
        internal,
    };
    Code code = Code::internal;
    std::string message;
};

template <class T>
using Processed = std::expected<T, ProcessingError>;

// --- Faces -----------------------------------------------------------------

// A rectangle as fractions (0...1) of the upright picture's width and height,
// origin at the top-left corner.
struct FaceBox {
    double left = 0, top = 0, width = 0, height = 0;
};

// One face as the analysis reports it. Age and gender are guesses derived from
// the face's proportions and texture: stable for a picture, not a judgement.
struct AnalysedFace {
    std::string faceId;  // stable for the same picture and face
    std::int64_t age = 0;
    std::string gender;  // "male" or "female", the genders the job requests carry
    FaceBox box;
};

// The faces in a photo, the most confident first; empty when there are none.
Processed<std::vector<AnalysedFace>> analyseFaces(BytesView photo);

// --- AI effects ("sd-inference") ------------------------------------------

struct EffectVariant {
    std::string id;  // what a completed job reports as its filter_id
    std::string name;
};

struct EffectDescription {
    std::string id;
    std::string name;
    std::vector<EffectVariant> variants;  // the first is the one clients send
};

// The effects `applyEffect` knows, in catalogue order: cartoon, pencil, oil and
// skin tints.
const std::vector<EffectDescription>& aiEffects();

struct EffectResult {
    Bytes jpeg;
    std::string filterId;  // the variant applied
};

// The photo stylised as the effect says. `variantId` absent → the effect's first
// variant. `skinColor` (a job's "skin_color", e.g. "caucasian skin") steers the
// skin-tint effects' target tone; other effects ignore it. Needs a face
// (noFace otherwise); an unknown effect or variant → unknownEffect.
Processed<EffectResult> applyEffect(BytesView photo, std::string_view effectId,
                                    std::optional<std::string_view> variantId = std::nullopt,
                                    std::optional<std::string_view> skinColor = std::nullopt);

// --- Face illusions ("sd-inference-qrcode") ---------------------------------

// Words a prompt may not hold, compared case-insensitively as whole words.
class DenyList {
public:
    DenyList() = default;
    explicit DenyList(std::vector<std::string> words);
    // One word or phrase a line; blank lines and lines starting with '#' skipped.
    static DenyList fromText(std::string_view text);
    static Processed<DenyList> load(const std::filesystem::path& path);
    // The list the devserver ships (devserver/services/ai/denied-words.txt).
    static const std::filesystem::path& defaultPath();

    // The first listed word the prompt holds.
    std::optional<std::string> deniedWord(std::string_view prompt) const;
    bool isDenied(std::string_view prompt) const { return deniedWord(prompt).has_value(); }
    const std::vector<std::string>& words() const { return words_; }

private:
    std::vector<std::string> words_;
};

// The illusion catalogue: one effect per pattern (spiral, checkers, waves,
// rings) and "custom_prompt", whose pattern the prompt picks.
const std::vector<EffectDescription>& illusionEffects();

// The face's shading blended into a generated pattern. The pattern comes from
// the effect id, or for "custom_prompt" from the prompt (a pattern's name or a
// word that suggests it, else one chosen from the prompt's text). A prompt with
// a denied word → deniedPrompt (checked before any pixel work).
Processed<EffectResult> illusion(BytesView photo, std::string_view effectId,
                                 std::optional<std::string_view> variantId,
                                 std::optional<std::string_view> prompt, const DenyList& denyList);

// --- Super-resolution ("super-res") -----------------------------------------

struct SuperResolutionResult {
    Bytes jpeg;
    int width = 0, height = 0;
};

// The photo enlarged `factor` times (1...4) with Lanczos and an unsharp mask,
// encoded as it is made in strips, so a 3840×2160 photo never holds its
// 15360×8640 result in memory.
Processed<SuperResolutionResult> superResolve(BytesView photo, int factor = 4);
// The photo enlarged with Lanczos and an unsharp mask so that its longer side
// is `longSide` pixels (the service's "4K"); a photo already that large or
// larger is only sharpened.
Processed<SuperResolutionResult> superResolveToSide(BytesView photo, int longSide = 3840);

// --- Avatar jobs -------------------------------------------------------------

// Whether a style id names a sticker style (transparent PNG, face cut out).
bool isStickerStyle(std::string_view styleId);

struct AvatarPicture {
    Bytes bytes;
    bool png = false;  // stickers; JPEG otherwise
    int width = 0, height = 0;
};

// A face-centred stylised square picture for a style ("prompt_id" of the
// selection), the face turned upright and placed by its landmarks (eyes level
// at the same height in every picture). Known words in the id pick the
// stylisation (cartoon, anime, comic, pencil, sketch, oil, paint, watercolor,
// color or colour map, pop, noir, vintage, sticker); other ids get one chosen
// from the id's text. `index` tells the pictures of one style apart (framing
// and tone change with it). A photo's face is found once and kept for the
// pictures that follow.
Processed<AvatarPicture> avatarPicture(BytesView photo, std::string_view styleId, int index = 0,
                                       int side = 512);

// A point as fractions of a picture's width and height, origin top-left.
struct FacePoint {
    double x = 0, y = 0;
};

// A generated portrait with a known face region and landmarks, for face swaps.
struct TemplatePortrait {
    Bytes jpeg;
    int width = 0, height = 0;
    FaceBox face;
    FacePoint leftEye, rightEye, mouth;  // "left": on the picture's left
};

// The portraits of a face-swap collection ("collection_id"): `count` distinct
// generated scenes, the same for the same id.
std::vector<TemplatePortrait> templatePortraits(std::string_view collectionId, int count);

// The photo's face warped onto the template's landmarks (eyes and mouth) and
// cloned into it seamlessly, keeping the template's size.
Processed<AvatarPicture> faceSwap(BytesView photo, const TemplatePortrait& portrait);

// Two people's faces, aligned by their landmarks, blended into one
// face-centred picture in a style.
Processed<AvatarPicture> mixPeople(BytesView first, BytesView second, std::string_view styleId,
                                   int index = 0, int side = 512);

struct ClipOptions {
    int side = 512;           // square frames
    double seconds = 2;
    int framesPerSecond = 24;
};

// An H.264 MPEG-4 clip zooming and panning over a picture (encoded bytes).
Processed<Bytes> zoomClip(BytesView picture, const ClipOptions& options = {});

}  // namespace devserver::ai
