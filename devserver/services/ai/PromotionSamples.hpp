#pragma once
// The sample pictures of the "export_promotion" remote value on the content
// host, under "/ai/content/promotion/": a generated portrait stylised after
// the sample's name ("anime.jpg", "swap.jpg"...), the same bytes for the same
// name.

#include "devserver/Server.hpp"

#include <memory>
#include <string>

namespace devserver {

class PromotionSamples : public Service {
public:
    static constexpr const char* kPrefix = "/ai/content/promotion/";

    PromotionSamples();
    std::string name() const override { return "promotion-samples"; }
    void install(Router& router) override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace devserver
