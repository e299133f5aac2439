/*
 * Does the arithmetic on linear expressions and prints them. The compound operators append or
 * scale terms without merging, so a variable may occur several times until reduced() combines its
 * terms. The binary operators take one operand by value and modify that copy.
 */
#include "layout/Expression.hpp"

#include <cmath>
#include <cstdio>
#include <unordered_map>

namespace layout {

double Expression::value() const {
    double result = constant_;
    for (const Term& term : terms_)
        result += term.coefficient * term.variable.value();
    return result;
}

// Terms are matched by the variable's identity, not its name, and keep the order of first
// appearance: `2*x + y - 2*x` sums x to 0 at position 0, then drops it and leaves `y`.
Expression Expression::reduced() const {
    std::vector<Term> terms;
    terms.reserve(terms_.size());
    std::unordered_map<const void*, std::size_t> index;
    for (const Term& term : terms_) {
        auto [it, inserted] = index.try_emplace(term.variable.identity(), terms.size());
        if (inserted)
            terms.push_back(term);
        else
            terms[it->second].coefficient += term.coefficient;
    }
    // Erasing waits until the loop is done because `index` stores positions in `terms`. The test
    // is exact, so a tiny rounding remainder stays as a term.
    std::erase_if(terms, [](const Term& term) { return term.coefficient == 0.0; });
    return Expression(std::move(terms), constant_);
}

Expression& Expression::operator+=(const Expression& other) {
    terms_.insert(terms_.end(), other.terms_.begin(), other.terms_.end());
    constant_ += other.constant_;
    return *this;
}

Expression& Expression::operator-=(const Expression& other) {
    // Without the reserve, push_back could reallocate the vector being read when `other` is this
    // same object.
    terms_.reserve(terms_.size() + other.terms_.size());
    for (const Term& term : other.terms_)
        terms_.push_back(Term{term.variable, -term.coefficient});
    constant_ -= other.constant_;
    return *this;
}

Expression& Expression::operator*=(double factor) {
    for (Term& term : terms_)
        term.coefficient *= factor;
    constant_ *= factor;
    return *this;
}

Expression operator+(Expression lhs, const Expression& rhs) {
    lhs += rhs;
    return lhs;
}
Expression operator-(Expression lhs, const Expression& rhs) {
    lhs -= rhs;
    return lhs;
}
Expression operator-(Expression expression) {
    expression *= -1.0;
    return expression;
}
Expression operator*(Expression expression, double factor) {
    expression *= factor;
    return expression;
}
Expression operator*(double factor, Expression expression) {
    expression *= factor;
    return expression;
}
Expression operator/(Expression expression, double divisor) {
    expression *= 1.0 / divisor;
    return expression;
}

namespace {

std::string number(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

} // namespace

std::string toString(const Expression& expression) {
    std::string text;
    for (const Term& term : expression.terms()) {
        double coefficient = term.coefficient;
        // Empty text marks the first term, whose minus is attached directly; later signs become
        // separators, so coefficients -2 and -1 give `-2*x - y`.
        if (text.empty()) {
            if (coefficient < 0) {
                text += "-";
                coefficient = -coefficient;
            }
        } else {
            text += coefficient < 0 ? " - " : " + ";
            coefficient = std::abs(coefficient);
        }
        if (coefficient != 1.0)
            text += number(coefficient) + "*";
        text += term.variable.name().empty() ? std::string("?") : term.variable.name();
    }
    const double constant = expression.constant();
    // With no terms the constant is the whole text, so zero prints as `0`.
    if (text.empty())
        return number(constant);
    if (constant != 0.0)
        text += (constant < 0 ? " - " : " + ") + number(std::abs(constant));
    return text;
}

} // namespace layout
