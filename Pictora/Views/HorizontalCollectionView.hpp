#pragma once

#include "ui/CollectionView.hpp"

namespace Pictora {

// A list that runs left to right whatever the language, and is mirrored as a
// whole in a right-to-left interface so its first item sits on the right.
class HorizontalCollectionView : public ui::CollectionView {
public:
    HorizontalCollectionView(const gfx::Rect& frame, std::shared_ptr<ui::CollectionViewLayout> layout);
    void didMake() override;
    std::string className() const override { return "HorizontalCollectionView"; }
};

} // namespace Pictora
