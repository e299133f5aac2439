/*
 * Provides the shell that filter jobs use for ids, editor filters, network state and language. One
 * process-wide instance is handed out under a lock and created on first demand unless another was
 * set before. The default variant keeps its own copy of the editor filters, while the GlobalKeeper
 * variant reads and writes the global object directly. Both save the filters under the same user
 * defaults key.
 */
#include "Pictora/ImageProcess/FilterJobShell.hpp"

#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/Reachability.hpp"
#include "Pictora/Shell/RemoteConfigHelper.hpp"
#include "core/Locale.hpp"
#include "core/UserDefaults.hpp"

#include <mutex>

namespace Pictora {

namespace {
constexpr const char* kEditorFiltersKey = "editorFilters";
// Guards only the stored pointer. Calls on the shell itself run outside this lock.
std::mutex shellMutex;
// Hands out a reference to the slot, so callers must hold the mutex for as long as they use it.
std::shared_ptr<FilterJobShell>& shellStorage() {
    static std::shared_ptr<FilterJobShell> shell;
    return shell;
}
} // namespace

// Returns an owning pointer, so a caller can finish with its shell even if another one is set
// meanwhile.
std::shared_ptr<FilterJobShell> FilterJobShell::shared() {
    std::lock_guard lock(shellMutex);
    auto& shell = shellStorage();
    if (!shell)
        shell = std::make_shared<GlobalKeeperFilterJobShell>();
    return shell;
}

// Setting null makes the next shared() call build a GlobalKeeper shell. The old shell may be
// destroyed while the lock is held, so its destructor must not call shared() or setShared().
void FilterJobShell::setShared(std::shared_ptr<FilterJobShell> shell) {
    std::lock_guard lock(shellMutex);
    shellStorage() = std::move(shell);
}

// The stored filters are read once, at construction. A later change to the stored value by other
// code does not reach this copy.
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

// The copy in memory changes first. If encoding fails, the stored bytes keep their former value
// and the two differ. No value is saved as the JSON text null and the key is not removed.
void DefaultFilterJobShell::setEditorFilters(std::optional<Editor> value) {
    editorFilters_ = std::move(value);
    core::Data bytes = core::dataFromString("null");
    if (editorFilters_) {
        auto encoded = core::JSONEncoder::shared().encode(*editorFilters_);
        if (!encoded)
            return;
        bytes = std::move(*encoded);
    }
    // Written off this thread as every change is.
    core::UserDefaults::standard().set(kEditorFiltersKey, core::PlistValue(bytes));
}

bool DefaultFilterJobShell::isConnectedToNetwork() const {
    return Reachability::isConnectedToNetwork();
}

std::string DefaultFilterJobShell::headerLanguageCode() const {
    auto locale = core::Locale::current();
    // The namespace is needed: inside the class the plain name finds this method and hides the
    // free function.
    return Pictora::headerLanguageCode(locale.identifier(), locale.languageCode());
}

std::optional<std::string> GlobalKeeperFilterJobShell::correlationId() const {
    // Read from the global object on each call, so changes made elsewhere show up at once.
    return GlobalKeeper::shared().correlation_id;
}
void GlobalKeeperFilterJobShell::setCorrelationId(std::optional<std::string> value) {
    GlobalKeeper::shared().correlation_id = std::move(value);
}
std::optional<std::string> GlobalKeeperFilterJobShell::originalImageId() const {
    return GlobalKeeper::shared().originalImageId;
}
void GlobalKeeperFilterJobShell::setOriginalImageId(std::optional<std::string> value) {
    GlobalKeeper::shared().originalImageId = std::move(value);
}
std::optional<std::string> GlobalKeeperFilterJobShell::overImageId() const {
    return GlobalKeeper::shared().overImageId;
}
void GlobalKeeperFilterJobShell::setOverImageId(std::optional<std::string> value) {
    GlobalKeeper::shared().overImageId = std::move(value);
}
std::optional<Editor> GlobalKeeperFilterJobShell::editorFilters() const {
    return GlobalKeeper::shared().editorFilters;
}
void GlobalKeeperFilterJobShell::setEditorFilters(std::optional<Editor> value) {
    auto& keeper = GlobalKeeper::shared();
    keeper.editorFilters = std::move(value);
    // Saves from the keeper's own field, so the assignment has to come first.
    persistJSON(keeper.editorFilters, kEditorFiltersKey);
}
std::optional<Editor> GlobalKeeperFilterJobShell::remoteCatalogue() const {
    return RemoteConfigHelper::shared().cacheEditorModel;
}
bool GlobalKeeperFilterJobShell::isConnectedToNetwork() const {
    return Reachability::isConnectedToNetwork();
}
std::string GlobalKeeperFilterJobShell::headerLanguageCode() const {
    return Pictora::headerLanguageCode();
}

} // namespace Pictora
