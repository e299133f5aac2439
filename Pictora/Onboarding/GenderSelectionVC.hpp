#pragma once

#include "ui/ViewController.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ui {
class Button;
class GestureRecognizer;
class Label;
class StackView;
class VisualEffectView;
} // namespace ui

namespace Pictora {

enum class DialogButtonStyle;

// A sheet that changes the stored gender preference: four radio rows, Apply
// and Cancel. Apply stores and reports 0, Cancel reports 1; a tap on the
// backdrop closes it without a word. Rows change only the sheet's choice.
class GenderSelectionVC : public ui::ViewController {
public:
    // Tag of the indicator view in each row; its first subview is the dot.
    static constexpr int indicatorTag = 11;

    GenderSelectionVC();

    std::shared_ptr<ui::View> backgroundView;
    std::shared_ptr<ui::VisualEffectView> blurView;
    std::shared_ptr<ui::Label> lblTitle;
    std::shared_ptr<ui::Label> lblMessage;
    std::shared_ptr<ui::StackView> stackButtons;
    std::shared_ptr<ui::View> viewFemale;
    std::shared_ptr<ui::View> viewMale;
    std::shared_ptr<ui::View> viewNone;
    std::shared_ptr<ui::View> viewNotToSay;
    std::function<void(int)> handler;
    std::optional<std::string> selectedGender;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void genderBtnTapped(ui::Button& sender);
    void buttonTapped(ui::Button& sender);
    void tapGestureHandler(ui::GestureRecognizer& recognizer);

private:
    void updateSelection(const std::optional<std::string>& gender);
    std::shared_ptr<ui::Button> makeButton(const std::string& title, int tag, DialogButtonStyle style);
    std::shared_ptr<ui::View> makeRow(const std::string& text, const std::string& identifier);
};

} // namespace Pictora
