#include "ui/StoreProductViewController.hpp"

#include "dispatch/DispatchQueue.hpp"
#include "ui/Application.hpp"
#include "ui/LayoutConstraint.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/Label.hpp"

#include <mutex>

namespace ui {

namespace {
std::mutex loaderMutex;
StoreProductViewController::Loader& loaderSlot() {
    static StoreProductViewController::Loader loader;
    return loader;
}
} // namespace

void StoreProductViewController::setLoader(Loader loader) {
    std::lock_guard lock(loaderMutex);
    loaderSlot() = std::move(loader);
}

void StoreProductViewController::loadProduct(StoreProductParameters parameters, std::function<void(bool)> completion) {
    parameters_ = parameters;
    page_.reset();
    Loader loader;
    {
        std::lock_guard lock(loaderMutex);
        loader = loaderSlot();
    }
    std::weak_ptr<ViewController> weak = sharedController();
    auto finish = [weak, completion = std::move(completion)](std::expected<ProductPage, std::string> result) {
        dispatch::DispatchQueue::main().async([weak, completion, result = std::move(result)] {
            auto self = std::static_pointer_cast<StoreProductViewController>(weak.lock());
            if (self && result) {
                self->page_ = *result;
                self->showPage();
            }
            if (completion)
                completion(result.has_value());
        });
    };
    if (!loader) {
        finish(std::unexpected("no store on this desktop"));
        return;
    }
    loader(parameters, std::move(finish));
}

void StoreProductViewController::done() {
    if (auto listener = delegate.lock())
        listener->productViewControllerDidFinish(*this);
    else
        dismiss(sharedController(), true);
}

void StoreProductViewController::loadView() {
    auto root = View::make();
    root->setBackgroundColor(gfx::DynamicColor(gfx::Color::hex(0xFFFFFF), gfx::Color::hex(0x1C1C1E)));
    const gfx::DynamicColor text(gfx::Color::hex(0x111111), gfx::Color::hex(0xF2F2F2));
    const gfx::DynamicColor accent(gfx::Color::hex(0x0A84FF));

    done_ = View::make<Button>();
    done_->setAccessibilityIdentifier("storeDone");
    done_->setTitle(localized("Done"));
    done_->setTitleColor(accent);
    title_ = View::make<Label>();
    title_->setAccessibilityIdentifier("storeTitle");
    title_->setFont(systemFont(22, gfx::FontWeight::semibold));
    title_->setTextColor(text);
    title_->setNumberOfLines(0);
    title_->setTextAlignment(gfx::TextAlignment::center);
    open_ = View::make<Button>();
    open_->setAccessibilityIdentifier("storeOpen");
    open_->setTitle(localized("View in Store"));
    open_->setTitleColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    open_->setBackgroundColor(accent);
    open_->layer()->setCornerRadius(22);
    for (const auto& view : std::initializer_list<std::shared_ptr<View>>{done_, title_, open_}) {
        view->setTranslatesAutoresizingMaskIntoConstraints(false);
        root->addSubview(view);
    }
    LayoutConstraint::activate({
        done_->topAnchor().constraintEqualTo(root->topAnchor(), 56),
        root->trailingAnchor().constraintEqualTo(done_->trailingAnchor(), 20),
        title_->centerYAnchor().constraintEqualTo(root->centerYAnchor(), -40),
        title_->leadingAnchor().constraintEqualTo(root->leadingAnchor(), 24),
        root->trailingAnchor().constraintEqualTo(title_->trailingAnchor(), 24),
        open_->topAnchor().constraintEqualTo(title_->bottomAnchor(), 24),
        open_->centerXAnchor().constraintEqualTo(root->centerXAnchor()),
        open_->widthAnchor().constraintEqualToConstant(200),
        open_->heightAnchor().constraintEqualToConstant(44),
    });
    std::weak_ptr<ViewController> weak = sharedController();
    done_->addTarget(ControlEvent::touchUpInside, [weak] {
        if (auto self = std::static_pointer_cast<StoreProductViewController>(weak.lock()))
            self->done();
    });
    open_->addTarget(ControlEvent::touchUpInside, [weak] {
        auto self = std::static_pointer_cast<StoreProductViewController>(weak.lock());
        if (self && self->page_)
            Application::shared().open(self->page_->url);
    });
    setView(root);
    showPage();
}

void StoreProductViewController::showPage() {
    if (!title_)
        return;
    title_->setText(page_ ? page_->title : std::string());
    open_->setHidden(!page_);
}

} // namespace ui
