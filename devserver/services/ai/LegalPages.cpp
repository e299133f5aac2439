/*
 * Serves three fixed HTML pages. install() binds each handler to two paths, and each handler
 * passes a title and a body fragment to page(), which wraps them in one document and answers 200.
 * No state is kept between requests.
 */
#include "devserver/services/ai/LegalPages.hpp"

#include <string>

namespace devserver {

namespace {

// Title and body go into the markup unescaped, so they must already be valid HTML; the callers
// here pass literals. The title is used twice, in the head and as the visible heading.
Response page(const std::string& title, const std::string& body) {
    return Response::text(200,
                          "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
                              "</title></head>\n<body><h1>" + title + "</h1>\n" + body + "\n</body></html>\n",
                          "text/html; charset=utf-8");
}

Response terms(const Request&) {
    return page("Terms of Use",
                "<p>These terms govern the use of the application and its AI features on this local server.</p>");
}

Response privacy(const Request&) {
    return page("Privacy Policy",
                "<p>Photos sent to this local server are processed on this machine and kept in memory only.</p>");
}

Response faq(const Request&) {
    return page("Frequently Asked Questions",
                "<h2>How long does an avatar take?</h2><p>A few minutes; the history shows the time left.</p>"
                "<h2>Can I stop a creation?</h2><p>Yes: discard it from the history.</p>");
}

}  // namespace

void LegalPages::install(Router& router) {
    for (const char* path : {kTermsPath, "/pages/terms"}) router.route("GET", path, terms);
    for (const char* path : {kPrivacyPath, "/pages/privacy"}) router.route("GET", path, privacy);
    for (const char* path : {kFaqPath, "/pages/faq"}) router.route("GET", path, faq);
}

}  // namespace devserver
