#pragma once

#include <memory>
#include <optional>
#include <string>

namespace ui {
class StoreProductViewController;
class ViewController;
} // namespace ui

namespace Pictora {

// The maker's other apps the settings screen promotes.
enum class PromotedApp { tavelo, ombrelo, vestiro };

class CrossPromotionData {
public:
    std::optional<std::string> taveloId;
    std::optional<std::string> ombreloId;
    std::optional<std::string> vestiroId;
};

class CrossPromotionDelegate {
public:
    virtual ~CrossPromotionDelegate() = default;
    virtual void openApp(PromotedApp app) = 0;
};

// One store sheet per promoted app, loaded in the background when the
// settings screen loads. A tap presents the loaded sheet, or opens the app's
// store page by link while it has not loaded. Main thread.
class CrossPromotion : public CrossPromotionDelegate, public std::enable_shared_from_this<CrossPromotion> {
public:
    CrossPromotion(const std::shared_ptr<ui::ViewController>& presenter, std::shared_ptr<CrossPromotionData> data);

    std::shared_ptr<ui::StoreProductViewController> storeTaveloVC;
    std::shared_ptr<ui::StoreProductViewController> storeVestiroVC;
    std::shared_ptr<ui::StoreProductViewController> storeOmbreloVC;
    bool taveloLoaded = false;
    bool ombreloLoaded = false;
    bool vestiroLoaded = false;
    std::weak_ptr<ui::ViewController> presenter;
    std::shared_ptr<CrossPromotionData> data;

    void loadTaveloProduct(const std::optional<std::string>& providerToken, const std::optional<std::string>& campaignToken);
    void loadOmbreloProduct(const std::optional<std::string>& providerToken, const std::optional<std::string>& campaignToken);
    void loadVestiroProduct(const std::optional<std::string>& providerToken, const std::optional<std::string>& campaignToken);
    void openApp(PromotedApp app) override;

    // "itms-apps://<store host>/app/id<id>".
    static std::string storeLink(const std::string& identifier);

private:
    void load(PromotedApp app, const std::optional<std::string>& providerToken,
              const std::optional<std::string>& campaignToken);
};

} // namespace Pictora
