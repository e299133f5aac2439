#pragma once

#include "core/Data.hpp"
#include "core/URL.hpp"
#include "gfx/Image.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ui {

// The generic image type.
inline constexpr const char* kTypeIdentifierImage = "public.image";
// Any file the host names, whatever its kind.
inline constexpr const char* kTypeIdentifierFileURL = "public.file-url";

// What an item provider hands over: a file, an image or bytes.
using ProvidedItem = std::variant<core::URL, gfx::Image, core::Data>;

// One attachment a host shares with an extension.
class ItemProvider {
public:
    ItemProvider(ProvidedItem item, std::vector<std::string> typeIdentifiers);
    // A file the host names; an image by its name's extension, as the desktop types files.
    static std::shared_ptr<ItemProvider> forFile(const std::filesystem::path& file);

    bool hasItemConformingToTypeIdentifier(std::string_view typeIdentifier) const;
    // Loads on a global queue; `completion` runs there with the item, or an
    // error when the provider holds nothing of that type.
    using LoadCompletion = std::function<void(std::optional<ProvidedItem> item, std::optional<std::string> error)>;
    void loadItem(std::string_view typeIdentifier, LoadCompletion completion) const;

private:
    ProvidedItem item_;
    std::vector<std::string> types_;
};

struct ExtensionItem {
    std::optional<std::vector<std::shared_ptr<ItemProvider>>> attachments;
};

// The request an extension serves: the host's items in, completion once.
class ExtensionContext {
public:
    explicit ExtensionContext(std::vector<ExtensionItem> inputItems) : inputItems(std::move(inputItems)) {}

    const std::vector<ExtensionItem> inputItems;

    // Ends the request (the first call only); `handler` then runs on the main
    // queue with true, followed by what the program set to run on completion.
    void completeRequest(std::function<void(bool)> handler = nullptr);
    bool isCompleted() const { return completed_; }
    void setOnCompletion(std::function<void()> done) { onCompletion_ = std::move(done); }

private:
    bool completed_ = false;
    std::function<void()> onCompletion_;
};

} // namespace ui
