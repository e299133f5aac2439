#pragma once

#include "layout/Variable.hpp"

#include <string>
#include <vector>

namespace layout {

struct Term {
    Variable variable;
    double coefficient = 1.0;
};

// A linear expression: sum of coefficient * variable, plus a constant.
// Built with the usual operators: `2 * x + y - 10`. A product of two
// variables has no operator, so a non-linear expression does not compile.
class Expression {
public:
    Expression(double constant = 0.0) : constant_(constant) {}
    Expression(const Variable& variable) : terms_{Term{variable, 1.0}} {}
    Expression(Term term) : terms_{std::move(term)} {}
    Expression(std::vector<Term> terms, double constant) : terms_(std::move(terms)), constant_(constant) {}

    const std::vector<Term>& terms() const { return terms_; }
    double constant() const { return constant_; }

    // Evaluated with the variables' current values.
    double value() const;

    // The same expression with one term per variable and no zero terms.
    Expression reduced() const;

    Expression& operator+=(const Expression& other);
    Expression& operator-=(const Expression& other);
    Expression& operator*=(double factor);

private:
    std::vector<Term> terms_;
    double constant_ = 0.0;
};

Expression operator+(Expression lhs, const Expression& rhs);
Expression operator-(Expression lhs, const Expression& rhs);
Expression operator-(Expression expression);
Expression operator*(Expression expression, double factor);
Expression operator*(double factor, Expression expression);
Expression operator/(Expression expression, double divisor);

// Readable form for messages, e.g. "2*x + y - 10".
std::string toString(const Expression& expression);

} // namespace layout
