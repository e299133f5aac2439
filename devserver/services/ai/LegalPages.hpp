#pragma once
// The maker's terms, privacy and help pages, plain HTML: on the web root
// ("/terms.htm", "/privacy_policy.htm", "/faq.html") and where the AI
// configuration file names them ("/pages/terms", "/pages/privacy", "/pages/faq").

#include "devserver/Server.hpp"

namespace devserver {

class LegalPages : public Service {
public:
    static constexpr const char* kTermsPath = "/terms.htm";
    static constexpr const char* kPrivacyPath = "/privacy_policy.htm";
    static constexpr const char* kFaqPath = "/faq.html";

    std::string name() const override { return "legal-pages"; }
    void install(Router& router) override;
};

}  // namespace devserver
