#pragma once

#include "ui/CollectionView.hpp"
#include "ui/detail/ClassName.hpp"

#include <typeinfo>

namespace Pictora {

// A cell that dims its content while highlighted. Subclasses build their
// views in setupViews(), which runs once: right after ui::View::make() made
// the cell (a constructor cannot reach the subclass's override), at
// awakeFromNib(), or for a cell made otherwise when it first joins a view.
class BaseCollectionCell : public ui::CollectionViewCell {
public:
    using ui::CollectionViewCell::CollectionViewCell;
    std::string className() const override { return ui::detail::shortClassName(typeid(*this)); }

    virtual void setupViews() {}
    // For cells made from a nib.
    virtual void awakeFromNib();

    void setHighlighted(bool highlighted) override;
    void didMoveToSuperview() override;
    void didMake() override;

private:
    void setupOnce();
    bool setUp_ = false;
};

} // namespace Pictora
