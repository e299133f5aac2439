/*
 * Defines the four kinds of questionnaire answer and what the screens need to list, record and
 * pass them on. For each kind, QuestionnaireCases gives the answers to list, displayText the words
 * to show and answerValue the string to record. The view model data structs then carry the choices
 * forward, each holding one more answer than the one before: gender, then age, then feature. The
 * string tables sit between the enums and the functions because answerValue relies on them for
 * every kind but age.
 */
#pragma once

#include "Pictora/Shell/Base/BaseViewModel.hpp"
#include "core/Json.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace Pictora {

// The first-run questionnaire's answers. The answer value stands for an
// answer in events, user properties and stored settings; the display text is
// a localisation key.
enum class QuestionnaireGender { female, male, nonBinary, notToSay };
// No wire string of its own: "34_44" is shown as "35 to 44" and kept so.
enum class QuestionnaireAge { age_younger, age_18_24, age_25_34, age_34_44, age_45_54, age_older };
// A new enumerator here also needs a pair in the EnumStrings table, an entry in QuestionnaireCases
// and a case in displayText. The table and the list still compile without it, so a forgotten entry
// goes unnoticed until run time.
enum class QuestionnaireFeature { ageGenderSwap, beautyEdits, cartoonEffects, hairBeardStyles, futureBaby };
// Declared from least to most frequent, and QuestionnaireCases repeats that order.
enum class QuestionnaireFrequency {
    rarelyNever,
    fewTimesAmonth,
    severalTimesAweek,
    almostDaily,
    multipleTimesAday
};

} // namespace Pictora

// A specialisation has to be declared in a namespace that encloses its template, which is why
// namespace Pictora is closed above and reopened after the tables. It must also come before the
// first use that would instantiate the template for this enum.
template <> struct core::EnumStrings<Pictora::QuestionnaireGender> {
    static constexpr std::pair<Pictora::QuestionnaireGender, std::string_view> cases[] = {
        {Pictora::QuestionnaireGender::female, "female"},
        {Pictora::QuestionnaireGender::male, "male"},
        {Pictora::QuestionnaireGender::nonBinary, "nonBinary"},
        {Pictora::QuestionnaireGender::notToSay, "notToSay"},
    };
};

// The strings match the enumerators' spelling but are separate literals: renaming an enumerator
// leaves the recorded value as it was, while editing a string changes what later answers are
// recorded as.
template <> struct core::EnumStrings<Pictora::QuestionnaireFeature> {
    static constexpr std::pair<Pictora::QuestionnaireFeature, std::string_view> cases[] = {
        {Pictora::QuestionnaireFeature::ageGenderSwap, "ageGenderSwap"},
        {Pictora::QuestionnaireFeature::beautyEdits, "beautyEdits"},
        {Pictora::QuestionnaireFeature::cartoonEffects, "cartoonEffects"},
        {Pictora::QuestionnaireFeature::hairBeardStyles, "hairBeardStyles"},
        {Pictora::QuestionnaireFeature::futureBaby, "futureBaby"},
    };
};

template <> struct core::EnumStrings<Pictora::QuestionnaireFrequency> {
    static constexpr std::pair<Pictora::QuestionnaireFrequency, std::string_view> cases[] = {
        {Pictora::QuestionnaireFrequency::rarelyNever, "rarelyNever"},
        {Pictora::QuestionnaireFrequency::fewTimesAmonth, "fewTimesAmonth"},
        {Pictora::QuestionnaireFrequency::severalTimesAweek, "severalTimesAweek"},
        {Pictora::QuestionnaireFrequency::almostDaily, "almostDaily"},
        {Pictora::QuestionnaireFrequency::multipleTimesAday, "multipleTimesAday"},
    };
};

namespace Pictora {

// Every case in declaration order.
template <class Answer> struct QuestionnaireCases;
// The primary template is only declared, so asking for the cases of another type fails to compile
// instead of giving an empty list.
template <> struct QuestionnaireCases<QuestionnaireGender> {
    // The array's type and length are deduced from the entries, here four, so adding an answer
    // needs no size to be changed.
    static constexpr std::array all{QuestionnaireGender::female, QuestionnaireGender::male,
                                    QuestionnaireGender::nonBinary, QuestionnaireGender::notToSay};
};
// Runs from the youngest band to the oldest; code that walks the list meets the bands in that
// order.
template <> struct QuestionnaireCases<QuestionnaireAge> {
    static constexpr std::array all{QuestionnaireAge::age_younger, QuestionnaireAge::age_18_24,
                                    QuestionnaireAge::age_25_34,   QuestionnaireAge::age_34_44,
                                    QuestionnaireAge::age_45_54,   QuestionnaireAge::age_older};
};
template <> struct QuestionnaireCases<QuestionnaireFeature> {
    static constexpr std::array all{QuestionnaireFeature::ageGenderSwap, QuestionnaireFeature::beautyEdits,
                                    QuestionnaireFeature::cartoonEffects,
                                    QuestionnaireFeature::hairBeardStyles, QuestionnaireFeature::futureBaby};
};
template <> struct QuestionnaireCases<QuestionnaireFrequency> {
    static constexpr std::array all{
        QuestionnaireFrequency::rarelyNever, QuestionnaireFrequency::fewTimesAmonth,
        QuestionnaireFrequency::severalTimesAweek, QuestionnaireFrequency::almostDaily,
        QuestionnaireFrequency::multipleTimesAday};
};

// Overloads rather than differently named functions, so a template written over the answer type
// can call answerValue and displayText for any of the four kinds.
std::string_view answerValue(QuestionnaireGender answer);
std::string_view answerValue(QuestionnaireAge answer);
std::string_view answerValue(QuestionnaireFeature answer);
std::string_view answerValue(QuestionnaireFrequency answer);
std::string_view displayText(QuestionnaireGender answer);
std::string_view displayText(QuestionnaireAge answer);
std::string_view displayText(QuestionnaireFeature answer);
std::string_view displayText(QuestionnaireFrequency answer);

// What each screen hands the next: the answers so far, nothing for a skip.
struct OnboardingQuestionnaireAgeViewModelData : ViewModelData {
    // An empty optional is not the same as notToSay, which is an answer in its own right with its
    // own value and text.
    std::optional<QuestionnaireGender> selectedGender;
};
// Repeats the gender beside the age, so this screen needs only its own data to know both earlier
// answers.
struct OnboardingQuestionnaireFeatureViewModelData : ViewModelData {
    std::optional<QuestionnaireGender> selectedGender;
    std::optional<QuestionnaireAge> selectedAge;
};
struct OnboardingQuestionnaireFrequencyViewModelData : ViewModelData {
    std::optional<QuestionnaireGender> selectedGender;
    std::optional<QuestionnaireAge> selectedAge;
    // The frequency itself has no field, as it is the answer still to be given when this data is
    // handed over.
    std::optional<QuestionnaireFeature> selectedFeature;
};

} // namespace Pictora
