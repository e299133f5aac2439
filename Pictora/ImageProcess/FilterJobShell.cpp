#include "Pictora/ImageProcess/FilterJobShell.hpp"

#include "Pictora/Shell/Reachability.hpp"
#include "core/Locale.hpp"
#include "core/UserDefaults.hpp"

#include <mutex>

namespace Pictora {

namespace {
constexpr const char* kEditorFiltersKey = "editorFilters";
std::mutex shellMutex;
std::shared_ptr<FilterJobShell>& shellStorage() {
    static std::shared_ptr<FilterJobShell> shell;
    return shell;
}
} // namespace

std::shared_ptr<FilterJobShell> FilterJobShell::shared() {
    std::lock_guard lock(shellMutex);
    auto& shell = shellStorage();
    if (!shell)
        shell = std::make_shared<DefaultFilterJobShell>();
    return shell;
}

void FilterJobShell::setShared(std::shared_ptr<FilterJobShell> shell) {
    std::lock_guard lock(shellMutex);
    shellStorage() = std::move(shell);
}

std::string headerLanguageCode(const std::string& localeIdentifier, const std::optional<std::string>& languageCode) {
    if (localeIdentifier.find("zh-Hant") != std::string::npos)
        return "zh-TW";
    if (localeIdentifier.starts_with("zh-"))
        return "zh-CN";
    if (languageCode && !languageCode->empty())
        return *languageCode;
    return "en";
}

DefaultFilterJobShell::DefaultFilterJobShell() : editorFilters_(storedEditorFilters()) {}

std::optional<Editor> DefaultFilterJobShell::storedEditorFilters() {
    auto data = core::UserDefaults::standard().data(kEditorFiltersKey);
    if (!data)
        return std::nullopt;
    auto editor = core::JSONDecoder::shared().decode<Editor>(*data);
    if (!editor)
        return std::nullopt;
    return *editor;
}

void DefaultFilterJobShell::setEditorFilters(std::optional<Editor> value) {
    editorFilters_ = std::move(value);
    core::Data bytes = core::dataFromString("null");
    if (editorFilters_) {
        auto encoded = core::JSONEncoder::shared().encode(*editorFilters_);
        if (!encoded)
            return;
        bytes = std::move(*encoded);
    }
    auto defaults = core::UserDefaults::standard();
    defaults.set(kEditorFiltersKey, core::PlistValue(bytes));
    defaults.synchronize();
}

bool DefaultFilterJobShell::isConnectedToNetwork() const {
    return Reachability::isConnectedToNetwork();
}

std::string DefaultFilterJobShell::headerLanguageCode() const {
    auto locale = core::Locale::current();
    return Pictora::headerLanguageCode(locale.identifier(), locale.languageCode());
}

} // namespace Pictora
