#pragma once

#include "core/URL.hpp"
#include "ui/ViewController.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ui {

class Button;
class Label;
class StoreProductViewController;

// What identifies a product page in the store.
struct StoreProductParameters {
    std::string itemIdentifier;
    std::optional<std::string> providerToken;
    std::optional<std::string> campaignToken;
};

class StoreProductViewControllerDelegate {
public:
    virtual ~StoreProductViewControllerDelegate() = default;
    virtual void productViewControllerDidFinish(StoreProductViewController& controller) = 0;
};

// A store product sheet. The desktop has no store of its own: the page comes
// from the loader the configuration installs; without one every load fails.
// A loaded sheet shows the page's title and a button that opens the page in
// the browser; "Done" tells the delegate, or dismisses the sheet without one.
class StoreProductViewController : public ViewController {
public:
    std::string className() const override { return "SKStoreProductViewController"; }

    struct ProductPage {
        std::string title;
        core::URL url;
    };
    using LoadCompletion = std::function<void(std::expected<ProductPage, std::string>)>;
    using Loader = std::function<void(const StoreProductParameters&, LoadCompletion)>;
    static void setLoader(Loader loader);

    std::weak_ptr<StoreProductViewControllerDelegate> delegate;

    // Loads the page; `completion` runs once on the main queue with whether it loaded.
    void loadProduct(StoreProductParameters parameters, std::function<void(bool loaded)> completion);

    const std::optional<StoreProductParameters>& parameters() const { return parameters_; }
    const std::optional<ProductPage>& page() const { return page_; }
    std::shared_ptr<Button> doneButton() const { return done_; }
    std::shared_ptr<Button> openButton() const { return open_; }
    void done();

    void loadView() override;

private:
    void showPage();
    std::optional<StoreProductParameters> parameters_;
    std::optional<ProductPage> page_;
    std::shared_ptr<Label> title_;
    std::shared_ptr<Button> done_, open_;
};

} // namespace ui
