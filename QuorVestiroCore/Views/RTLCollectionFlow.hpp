#pragma once

#include "ui/CollectionView.hpp"

namespace QuorVestiroCore {

// A flow layout that mirrors itself while the user's language is written
// right to left ("ar", "he"); asked anew at every layout.
class RTLCollectionFlow : public ui::CollectionViewFlowLayout {
public:
    bool flipsHorizontallyInOppositeLayoutDirection() const override;
};

} // namespace QuorVestiroCore
