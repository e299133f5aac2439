#pragma once

#include <array>
#include <cmath>

namespace math {

// Progress curves for animations and for how region weights fade.
enum class EasingMethod {
    normal,
    easeInCustom,
    easeInSine,
    easeInQuad,
    easeInCubic,
    easeInQuart,
    easeInExpo,
    easeOutSine,
    easeOutQuad,
    easeOutCubic,
    easeOutQuart,
    easeOutExpo,
    easeInOutSine,
    easeInOutQuad,
    easeInOutCubic,
    easeInOutQuart,
};

inline constexpr std::array<EasingMethod, 16> allEasingMethods{
    EasingMethod::normal,         EasingMethod::easeInCustom,  EasingMethod::easeInSine,
    EasingMethod::easeInQuad,     EasingMethod::easeInCubic,   EasingMethod::easeInQuart,
    EasingMethod::easeInExpo,     EasingMethod::easeOutSine,   EasingMethod::easeOutQuad,
    EasingMethod::easeOutCubic,   EasingMethod::easeOutQuart,  EasingMethod::easeOutExpo,
    EasingMethod::easeInOutSine,  EasingMethod::easeInOutQuad, EasingMethod::easeInOutCubic,
    EasingMethod::easeInOutQuart,
};

// One step below the float nearest to pi; the curves were tuned with this value.
inline constexpr float easingPi = 3.1415925f;

// The input is deliberately not clamped; the exponential curves do not reach 0 or 1
// exactly at their ends. In-out curves take their second branch at 0.5 and for NaN.
inline float ease(EasingMethod method, float t) {
    switch (method) {
    case EasingMethod::normal:
        return t;
    case EasingMethod::easeInCustom:
        return t * t * (3.0f - 2.0f * t);
    case EasingMethod::easeInSine:
        return 1.0f - std::cos(t * easingPi * 0.5f);
    case EasingMethod::easeInQuad:
        return t * t;
    case EasingMethod::easeInCubic:
        return t * t * t;
    case EasingMethod::easeInQuart:
        return t * t * t * t;
    case EasingMethod::easeInExpo:
        return std::exp2((t - 1.0f) * 10.0f);
    case EasingMethod::easeOutSine:
        return std::sin(t * easingPi * 0.5f);
    case EasingMethod::easeOutQuad: {
        const float u = 1.0f - t;
        return 1.0f - u * u;
    }
    case EasingMethod::easeOutCubic: {
        const float u = 1.0f - t;
        return 1.0f - u * u * u;
    }
    case EasingMethod::easeOutQuart: {
        const float u = 1.0f - t;
        return 1.0f - u * u * u * u;
    }
    case EasingMethod::easeOutExpo:
        return 1.0f - std::exp2(-10.0f * t);
    case EasingMethod::easeInOutSine:
        return (std::cos(easingPi * t) - 1.0f) * -0.5f;
    case EasingMethod::easeInOutQuad: {
        if (t < 0.5f)
            return 2.0f * t * t;
        const float u = 2.0f - 2.0f * t;
        return 1.0f - 0.5f * (u * u);
    }
    case EasingMethod::easeInOutCubic: {
        if (t < 0.5f)
            return 4.0f * t * t * t;
        const float u = 2.0f - 2.0f * t;
        return 1.0f - 0.5f * (u * u * u);
    }
    case EasingMethod::easeInOutQuart: {
        if (t < 0.5f)
            return 8.0f * t * t * t * t;
        const float u = 2.0f - 2.0f * t;
        return 1.0f - 0.5f * (u * u * u * u);
    }
    }
    return t;
}

} // namespace math
