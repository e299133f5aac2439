#pragma once

#include "Pictora/Editor/Models/Editor.hpp"

#include <memory>
#include <optional>
#include <string>

namespace Pictora {

// What a face-filter job reads and writes of the application shell: the
// global state's job values, the remote-configuration catalogue, the network
// test and the language header. The shared one is the application's
// (GlobalKeeperFilterJobShell); DefaultFilterJobShell keeps the values itself
// for a job run without the shell.
class FilterJobShell {
public:
    virtual ~FilterJobShell() = default;

    virtual std::optional<std::string> correlationId() const = 0;
    virtual void setCorrelationId(std::optional<std::string> value) = 0;
    virtual std::optional<std::string> originalImageId() const = 0;
    virtual void setOriginalImageId(std::optional<std::string> value) = 0;
    virtual std::optional<std::string> overImageId() const = 0;
    virtual void setOverImageId(std::optional<std::string> value) = 0;
    // The last catalogue loaded, kept in the user defaults under "editorFilters".
    virtual std::optional<Editor> editorFilters() const = 0;
    virtual void setEditorFilters(std::optional<Editor> value) = 0;
    // The catalogue of the remote configuration, when it holds one.
    virtual std::optional<Editor> remoteCatalogue() const = 0;
    virtual bool isConnectedToNetwork() const = 0;
    // The "X-Language" value of catalogue downloads.
    virtual std::string headerLanguageCode() const = 0;

    // A GlobalKeeperFilterJobShell unless another was set.
    static std::shared_ptr<FilterJobShell> shared();
    // nullptr goes back to the application's.
    static void setShared(std::shared_ptr<FilterJobShell> shell);
};

class DefaultFilterJobShell : public FilterJobShell {
public:
    // Reads "editorFilters" from the standard user defaults.
    DefaultFilterJobShell();

    std::optional<std::string> correlationId() const override { return correlationId_; }
    void setCorrelationId(std::optional<std::string> value) override { correlationId_ = std::move(value); }
    std::optional<std::string> originalImageId() const override { return originalImageId_; }
    void setOriginalImageId(std::optional<std::string> value) override { originalImageId_ = std::move(value); }
    std::optional<std::string> overImageId() const override { return overImageId_; }
    void setOverImageId(std::optional<std::string> value) override { overImageId_ = std::move(value); }
    std::optional<Editor> editorFilters() const override { return editorFilters_; }
    // Stores the JSON under "editorFilters"; no catalogue is stored as null.
    void setEditorFilters(std::optional<Editor> value) override;
    std::optional<Editor> remoteCatalogue() const override { return remoteCatalogue_; }
    void setRemoteCatalogue(std::optional<Editor> value) { remoteCatalogue_ = std::move(value); }
    bool isConnectedToNetwork() const override;
    std::string headerLanguageCode() const override;

    static std::optional<Editor> storedEditorFilters();

private:
    std::optional<std::string> correlationId_;
    std::optional<std::string> originalImageId_;
    std::optional<std::string> overImageId_;
    std::optional<Editor> editorFilters_;
    std::optional<Editor> remoteCatalogue_;
};

// The application's answers: the job values and the catalogue cache of
// GlobalKeeper::shared() (the cache written through under "editorFilters"),
// the catalogue of RemoteConfigHelper::shared(), the reachability test and the
// global state's language header. Main thread, as both shared objects are.
class GlobalKeeperFilterJobShell : public FilterJobShell {
public:
    std::optional<std::string> correlationId() const override;
    void setCorrelationId(std::optional<std::string> value) override;
    std::optional<std::string> originalImageId() const override;
    void setOriginalImageId(std::optional<std::string> value) override;
    std::optional<std::string> overImageId() const override;
    void setOverImageId(std::optional<std::string> value) override;
    std::optional<Editor> editorFilters() const override;
    // Stored at once with the global state's plain JSON; no catalogue as null.
    void setEditorFilters(std::optional<Editor> value) override;
    std::optional<Editor> remoteCatalogue() const override;
    bool isConnectedToNetwork() const override;
    std::string headerLanguageCode() const override;
};

} // namespace Pictora
