/*
 * Prepares a store sheet for each promoted app and decides on a tap between that sheet and a store
 * link. The public load methods share one private load, which stores a new sheet, clears its
 * loaded flag and lets the callback set it. openApp reads the same flag, so a tap during loading
 * or after a failed load goes to the link. fields picks the identifier, sheet and flag of an app,
 * which keeps the rest free of per-app branches.
 */
#include "Pictora/Settings/CrossPromotion.hpp"

#include "Pictora/App/Settings.hpp"
#include "ui/Application.hpp"
#include "ui/Presentation.hpp"
#include "ui/StoreProductViewController.hpp"

namespace Pictora {

namespace {
// Points into a CrossPromotion and its data and owns nothing, so use it at once and do not store
// it.
struct Fields {
    const std::optional<std::string>* identifier;
    std::shared_ptr<ui::StoreProductViewController>* sheet;
    bool* loaded;
};

Fields fields(CrossPromotion& promotion, PromotedApp app) {
    // Stands in for the identifier when there is no data, so the pointer is never null; being
    // static, it outlives the call.
    static const std::optional<std::string> none;
    const auto& data = promotion.data;
    switch (app) {
    case PromotedApp::tavelo:
        return {data ? &data->taveloId : &none, &promotion.storeTaveloVC, &promotion.taveloLoaded};
    case PromotedApp::ombrelo:
        return {data ? &data->ombreloId : &none, &promotion.storeOmbreloVC, &promotion.ombreloLoaded};
    // Leaves the switch for the return below it, which gives the function a result on every path.
    case PromotedApp::vestiro:
        break;
    }
    return {data ? &data->vestiroId : &none, &promotion.storeVestiroVC, &promotion.vestiroLoaded};
}
} // namespace

CrossPromotion::CrossPromotion(const std::shared_ptr<ui::ViewController>& presenter,
                               std::shared_ptr<CrossPromotionData> data)
    : presenter(presenter), data(std::move(data)) {}

std::string CrossPromotion::storeLink(const std::string& identifier) {
    return "itms-apps://" + Settings::current().storeAndSupport.storeHost + "/app/id" + identifier;
}

void CrossPromotion::loadTaveloProduct(const std::optional<std::string>& providerToken,
                                       const std::optional<std::string>& campaignToken) {
    load(PromotedApp::tavelo, providerToken, campaignToken);
}
void CrossPromotion::loadOmbreloProduct(const std::optional<std::string>& providerToken,
                                        const std::optional<std::string>& campaignToken) {
    load(PromotedApp::ombrelo, providerToken, campaignToken);
}
void CrossPromotion::loadVestiroProduct(const std::optional<std::string>& providerToken,
                                        const std::optional<std::string>& campaignToken) {
    load(PromotedApp::vestiro, providerToken, campaignToken);
}

void CrossPromotion::load(PromotedApp app, const std::optional<std::string>& providerToken,
                          const std::optional<std::string>& campaignToken) {
    auto f = fields(*this, app);
    // Returns before anything is changed, so a sheet loaded earlier and its flag stay as they
    // were.
    if (!data || !*f.identifier)
        return;
    auto sheet = std::make_shared<ui::StoreProductViewController>();
    *f.sheet = sheet;
    *f.loaded = false;
    // A presenter that is gone or does not implement the delegate interface gives null here, and
    // the sheet's delegate is left alone.
    if (auto listener = std::dynamic_pointer_cast<ui::StoreProductViewControllerDelegate>(presenter.lock()))
        sheet->delegate = listener;
    ui::StoreProductParameters parameters;
    parameters.itemIdentifier = **f.identifier;
    // The campaign token is passed on only together with a provider token; given alone, it is
    // dropped.
    if (providerToken) {
        parameters.providerToken = providerToken;
        parameters.campaignToken = campaignToken;
    }
    // Loading may outlast the settings screen, so the callback holds neither this object nor the
    // sheet alive. It looks the fields up again because the pointers taken above might no longer
    // be valid by then.
    std::weak_ptr<CrossPromotion> weak = weak_from_this();
    sheet->loadProduct(std::move(parameters), [weak, app, sheet = std::weak_ptr(sheet)](bool loaded) {
        auto self = weak.lock();
        if (!self)
            return;
        auto f = fields(*self, app);
        // A later load replaced this sheet: its outcome no longer counts.
        if (f.sheet->get() == sheet.lock().get())
            *f.loaded = loaded;
    });
}

void CrossPromotion::openApp(PromotedApp app) {
    auto f = fields(*this, app);
    if (*f.loaded) {
        auto screen = presenter.lock();
        // With the sheet loaded but the presenter gone, the tap does nothing and does not fall
        // back to the link.
        if (*f.sheet && screen)
            ui::present(screen, *f.sheet, true);
        return;
    }
    auto url = core::URL::parse(storeLink(f.identifier->value_or("")));
    if (url)
        ui::Application::shared().open(*url);
}

} // namespace Pictora
