#pragma once
// The maker's feedback endpoint: POST "/feedback" with the feedback form's
// fields, as JSON (the forms) or form-encoded (the image-process REST
// client's endpoint). The text is "feedback", or "text" for the AI features'
// form, which names its mail subject in "x-mail-subject". GET "/feedback"
// lists what arrived.

#include "devserver/Server.hpp"

#include <memory>
#include <string>
#include <vector>

namespace devserver {

class FeedbackService : public Service {
public:
    static constexpr const char* kFeedbackPath = "/feedback";

    FeedbackService();

    std::string name() const override { return "feedback"; }
    void install(Router& router) override;

    // Accepted submissions, oldest first, as JSON text:
    // {"fields": {...}, "mailSubject": "..." or null}.
    std::vector<std::string> received() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace devserver
