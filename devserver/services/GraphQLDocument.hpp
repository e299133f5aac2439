#pragma once
// The part of GraphQL's executable documents the local gateway serves: one
// operation with variable definitions, fields with aliases, arguments and
// selection sets. Fragments and directives are refused.

#include "core/Json.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devserver::graphql {

struct Value {
    enum class Kind { variable, scalar, list, object } kind = Kind::scalar;
    std::string variable;  // kind variable: its name without "$"
    core::Json scalar;     // kind scalar: string, number, boolean, null, or an enum value as text
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;
};

struct Field {
    std::string alias;  // the result key: the alias, or the name
    std::string name;
    std::vector<std::pair<std::string, Value>> arguments;
    std::vector<Field> selections;
};

struct VariableDefinition {
    std::string name;
    std::string type;  // as written, e.g. "String!" or "[Int]"
    std::optional<Value> defaultValue;
};

struct Operation {
    std::string type;  // "query", "mutation" or "subscription"
    std::string name;
    std::vector<VariableDefinition> variables;
    std::vector<Field> selections;
};

// The document's one operation, or what is wrong with its syntax and where
// ("Syntax Error: Expected Name, found }. (line 2, column 5)").
std::expected<Operation, std::string> parseOperation(std::string_view document);

// The value with its variables filled in; an error names a variable that is
// not defined or has no value.
std::expected<core::Json, std::string> resolve(const Value& value, const Operation& operation,
                                               const core::Json& variables);

}  // namespace devserver::graphql
