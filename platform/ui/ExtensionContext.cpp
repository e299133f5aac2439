/*
 * Wraps the items a host shares with an extension and ends the request once. Providers carry an
 * item with a list of type identifiers, and both loading and completion answer later on a dispatch
 * queue.
 */
#include "ui/ExtensionContext.hpp"

#include "dispatch/DispatchQueue.hpp"

#include <algorithm>
#include <cctype>

namespace ui {

ItemProvider::ItemProvider(ProvidedItem item, std::vector<std::string> typeIdentifiers)
    : item_(std::move(item)), types_(std::move(typeIdentifiers)) {}

// "IMG.PNG" is lowered to ".png" and gets the file and image types, "notes.txt" the file type
// alone. The item is a file URL in both cases, so loading it as an image also yields the URL.
std::shared_ptr<ItemProvider> ItemProvider::forFile(const std::filesystem::path& file) {
    auto extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const char* images[] = {".png", ".jpg", ".jpeg", ".gif", ".webp", ".heic", ".heif", ".bmp", ".tif", ".tiff"};
    std::vector<std::string> types{kTypeIdentifierFileURL};
    if (std::any_of(std::begin(images), std::end(images), [&](const char* e) { return extension == e; }))
        types.push_back(kTypeIdentifierImage);
    auto url = core::URL::fileURL(std::filesystem::absolute(file));
    return std::make_shared<ItemProvider>(ProvidedItem(url), std::move(types));
}

// Compares whole strings; a broader or narrower type does not match.
bool ItemProvider::hasItemConformingToTypeIdentifier(std::string_view typeIdentifier) const {
    return std::find(types_.begin(), types_.end(), typeIdentifier) != types_.end();
}

void ItemProvider::loadItem(std::string_view typeIdentifier, LoadCompletion completion) const {
    // Decided before the hop, because the string_view may not outlive this call; the item is
    // copied for the same reason.
    const bool conforms = hasItemConformingToTypeIdentifier(typeIdentifier);
    dispatch::DispatchQueue::global().async([item = item_, conforms, completion = std::move(completion)] {
        if (!completion)
            return;
        if (conforms)
            completion(item, std::nullopt);
        else
            completion(std::nullopt, std::string("the item has no representation of that type"));
    });
}

void ExtensionContext::completeRequest(std::function<void(bool)> handler) {
    if (completed_)
        return;
    // Set before anything is queued, so a second call, even from the handler, is ignored and its
    // own handler dropped.
    completed_ = true;
    // onCompletion_ is copied now, so one set after this call does not run.
    dispatch::DispatchQueue::main().async([handler = std::move(handler), done = onCompletion_] {
        if (handler)
            handler(true);
        if (done)
            done();
    });
}

} // namespace ui
