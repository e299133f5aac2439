/*
 * Maps the questionnaire's enum answers to text through two overload sets, picked by the answer's
 * type. The values for gender, feature and frequency come from the header's string tables by way
 * of core::toString, while the age values and the display texts are switches here. The functions
 * keep no state, and the switches return views of string literals, which stay valid for the whole
 * run.
 */
#include "Pictora/Onboarding/QuestionnaireAnswers.hpp"

namespace Pictora {

std::string_view answerValue(QuestionnaireGender answer) {
    return core::toString(answer);
}
std::string_view answerValue(QuestionnaireFeature answer) {
    return core::toString(answer);
}
std::string_view answerValue(QuestionnaireFrequency answer) {
    return core::toString(answer);
}

// Age has no EnumStrings table, so its values are spelled out here: age_18_24 gives "18_24",
// without the enumerator's age_ prefix.
std::string_view answerValue(QuestionnaireAge answer) {
    switch (answer) {
    case QuestionnaireAge::age_younger:
        return "younger";
    case QuestionnaireAge::age_18_24:
        return "18_24";
    case QuestionnaireAge::age_25_34:
        return "25_34";
    case QuestionnaireAge::age_34_44:
        return "34_44";
    case QuestionnaireAge::age_45_54:
        return "45_54";
    case QuestionnaireAge::age_older:
        return "older";
    }
    // Reached only when a number cast to the enum matches no case; the caller then gets an empty
    // view. Without a default label, a compiler that checks switches can point out an enumerator
    // left unhandled.
    return {};
}

std::string_view displayText(QuestionnaireGender answer) {
    switch (answer) {
    case QuestionnaireGender::female:
        return "Female";
    case QuestionnaireGender::male:
        return "Male";
    case QuestionnaireGender::nonBinary:
        return "Non-binary";
    case QuestionnaireGender::notToSay:
        return "I prefer not to say";
    }
    return {};
}

// These texts are kept apart from the answer values, so wording can change without touching the
// value: age_older reads "55 or older" here but has the value "older".
std::string_view displayText(QuestionnaireAge answer) {
    switch (answer) {
    case QuestionnaireAge::age_younger:
        return "17 or younger";
    case QuestionnaireAge::age_18_24:
        return "18 to 24";
    case QuestionnaireAge::age_25_34:
        return "25 to 34";
    case QuestionnaireAge::age_34_44:
        return "35 to 44";
    case QuestionnaireAge::age_45_54:
        return "45 to 54";
    case QuestionnaireAge::age_older:
        return "55 or older";
    }
    return {};
}

std::string_view displayText(QuestionnaireFeature answer) {
    switch (answer) {
    case QuestionnaireFeature::ageGenderSwap:
        return "Age or gender swap";
    case QuestionnaireFeature::beautyEdits:
        return "Beauty edits";
    case QuestionnaireFeature::cartoonEffects:
        return "Cartoon effects";
    case QuestionnaireFeature::hairBeardStyles:
        return "Hair or beard styles";
    case QuestionnaireFeature::futureBaby:
        return "Future Baby";
    }
    return {};
}

std::string_view displayText(QuestionnaireFrequency answer) {
    switch (answer) {
    case QuestionnaireFrequency::rarelyNever:
        return "Rarely or never";
    case QuestionnaireFrequency::fewTimesAmonth:
        return "A few times a month";
    case QuestionnaireFrequency::severalTimesAweek:
        return "Several times a week";
    case QuestionnaireFrequency::almostDaily:
        return "Almost daily";
    case QuestionnaireFrequency::multipleTimesAday:
        return "Multiple times a day";
    }
    return {};
}

} // namespace Pictora
