/*
 * Parses the text of one GraphQL operation into a tree and later turns its argument values into
 * plain JSON. Parser combines a lexer that keeps one token of lookahead with a recursive-descent
 * grammar, in which each rule starts at the current token and leaves the first one it did not use.
 * Errors travel as a SyntaxError exception and become an error text in parseOperation(). resolve()
 * is a separate second step that takes the parsed operation and the request's variables.
 */
#include "devserver/services/GraphQLDocument.hpp"

#include <cstdint>

namespace devserver::graphql {

namespace {

// Deeper documents are refused rather than risking the stack.
constexpr int kMaxDepth = 64;

// The position is that of the token's first character, counted from 1, so that messages point at
// the start of what was misread.
struct Token {
    enum class Kind { end, punctuator, name, number, string } kind = Kind::end;
    std::string text;  // punctuator or name as written; a string's decoded value
    core::Json number;
    std::size_t line = 1, column = 1;
};

// Thrown by the parser and caught in parseOperation(); the message already contains the position.
struct SyntaxError {
    std::string message;
};

// Between calls, token_ is the next unconsumed token and pos_ lies just behind it. The grammar
// rules look at token_ and call advance() to consume it. The text is held as a view, so the
// document must outlive the parser.
class Parser {
public:
    // Reads the first token at once, so a bad first character already throws from the constructor.
    explicit Parser(std::string_view text) : text_(text) { advance(); }

    Operation document() {
        if (token_.kind == Token::Kind::end)
            fail("Unexpected <EOF>.");
        // The `this->` is needed because the new variable hides the method of the same name.
        Operation operation = this->operation();
        if (token_.kind != Token::Kind::end) {
            // Text that looks like a second definition gets its own message; other leftovers are
            // reported as an unexpected token.
            if (peekName("fragment") || isPunctuator("{") || peekName("query") || peekName("mutation") ||
                peekName("subscription"))
                fail("Only one operation is served per document.");
            unexpected();
        }
        return operation;
    }

private:
    // ---- lexer

    [[noreturn]] void failAt(const std::string& message, std::size_t line, std::size_t column) {
        throw SyntaxError{"Syntax Error: " + message + " (line " + std::to_string(line) + ", column " +
                          std::to_string(column) + ")"};
    }
    // Reports the current token's position. The lexer mostly calls failAt() with the reading
    // position instead, which may lie inside a token.
    [[noreturn]] void fail(const std::string& message) { failAt(message, token_.line, token_.column); }
    [[noreturn]] void unexpected() {
        fail(token_.kind == Token::Kind::end ? "Unexpected <EOF>." : "Unexpected \"" + describe() + "\".");
    }
    // Strings and numbers are named by kind, so their contents do not appear in messages.
    std::string describe() const {
        return token_.kind == Token::Kind::string ? "string" : token_.kind == Token::Kind::number ? "number" : token_.text;
    }

    // Gives NUL past the end, so single-character tests need no bounds check. Loops that run until
    // some character appears must still ask atEnd().
    char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
    bool atEnd() const { return pos_ >= text_.size(); }
    void step() {
        if (text_[pos_] == '\n') {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
        ++pos_;
    }

    void skipIgnored() {
        while (!atEnd()) {
            char c = peek();
            // Commas count as blank space, so "a, b" and "a b" give the same tokens.
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',') {
                step();
            } else if (c == '#') {
                // Stops before the line break, which the outer loop then passes to step() so that
                // the line is counted.
                while (!atEnd() && peek() != '\n' && peek() != '\r')
                    step();
            } else if (text_.substr(pos_, 3) == "\xEF\xBB\xBF") {
                // A byte order mark is passed over without moving the column.
                pos_ += 3;
            } else {
                break;
            }
        }
    }

    static bool nameStart(char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
    static bool digit(char c) { return c >= '0' && c <= '9'; }

    void advance() {
        skipIgnored();
        // Starts from an empty token, because the readers below append to its text; at the end of
        // input it stays as it is, with kind `end`.
        token_ = Token{};
        token_.line = line_;
        token_.column = column_;
        if (atEnd())
            return;
        char c = peek();
        // Tested before the single characters. A lone "." is in neither group and ends as an
        // unexpected character.
        if (text_.substr(pos_, 3) == "...") {
            token_.kind = Token::Kind::punctuator;
            token_.text = "...";
            for (int i = 0; i < 3; ++i)
                step();
        } else if (std::string_view("!$&():=@[]{|}").find(c) != std::string_view::npos) {
            token_.kind = Token::Kind::punctuator;
            token_.text = std::string(1, c);
            step();
        } else if (nameStart(c)) {
            token_.kind = Token::Kind::name;
            while (!atEnd() && (nameStart(peek()) || digit(peek()))) {
                token_.text += peek();
                step();
            }
        } else if (c == '-' || digit(c)) {
            number();
        } else if (c == '"') {
            string();
        } else {
            failAt(static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f
                       ? "Unexpected character."
                       : std::string("Unexpected character \"") + c + "\".",
                   line_, column_);
        }
    }

    // Checks the number's form itself, then leaves the conversion to the JSON parser. It is
    // entered at a minus sign or a digit.
    void number() {
        std::string text;
        bool isFloat = false;
        auto take = [&] {
            text += peek();
            step();
        };
        if (peek() == '-')
            take();
        if (peek() == '0') {
            take();
            // A leading zero must stand alone: "0", "-0" and "0.5" pass, "01" does not.
            if (digit(peek()))
                failAt("Invalid number, unexpected digit after 0.", line_, column_);
        } else if (digit(peek())) {
            while (digit(peek()))
                take();
        } else {
            failAt("Invalid number, expected digit.", line_, column_);
        }
        if (peek() == '.') {
            isFloat = true;
            take();
            if (!digit(peek()))
                failAt("Invalid number, expected digit.", line_, column_);
            while (digit(peek()))
                take();
        }
        if (peek() == 'e' || peek() == 'E') {
            isFloat = true;
            take();
            if (peek() == '+' || peek() == '-')
                take();
            if (!digit(peek()))
                failAt("Invalid number, expected digit.", line_, column_);
            while (digit(peek()))
                take();
        }
        // Without this test "12ab" would split silently into a number and a name, and "1.2.3"
        // would leave a stray dot.
        if (nameStart(peek()) || peek() == '.')
            failAt("Invalid number.", line_, column_);
        token_.kind = Token::Kind::number;
        token_.text = text;
        auto parsed = core::parseJson(text);
        // A literal without fraction or exponent must come out as an integer; if the parser yields
        // another kind of number, it is refused rather than passed on changed.
        if (!parsed || (!isFloat && !parsed->is_number_integer()))
            failAt("Invalid number.", token_.line, token_.column);
        token_.number = *parsed;
    }

    // Writes one, two or three bytes depending on the size of the code: 0xE9 becomes C3 A9, and
    // 0x20AC becomes E2 82 AC.
    void appendUtf8(std::string& out, std::uint32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Reads both string forms, starting at the opening quote. An empty "" is not taken for a block
    // string, since that needs three quotes in a row.
    void string() {
        token_.kind = Token::Kind::string;
        if (text_.substr(pos_, 3) == "\"\"\"") {
            for (int i = 0; i < 3; ++i)
                step();
            while (true) {
                if (atEnd())
                    failAt("Unterminated string.", line_, column_);
                if (text_.substr(pos_, 3) == "\"\"\"") {
                    for (int i = 0; i < 3; ++i)
                        step();
                    return;
                }
                // The only escape in a block string. All four characters are consumed together, so
                // its quotes are not mistaken for the closing ones.
                if (text_.substr(pos_, 4) == "\\\"\"\"") {
                    token_.text += "\"\"\"";
                    for (int i = 0; i < 4; ++i)
                        step();
                    continue;
                }
                token_.text += peek();
                step();
            }
        }
        step();
        while (true) {
            // A string in single quotes marks must close on its own line; only the block form may
            // contain line breaks.
            if (atEnd() || peek() == '\n' || peek() == '\r')
                failAt("Unterminated string.", line_, column_);
            char c = peek();
            if (c == '"') {
                step();
                return;
            }
            if (c != '\\') {
                token_.text += c;
                step();
                continue;
            }
            step();
            char e = peek();
            // The two texts run in parallel: the position of the letter in the first picks the
            // character in the second, so "n" at index 5 gives the line feed at index 5. Any
            // change must be made to both.
            static const std::string_view escapes = "\"\\/bfnrt";
            static const std::string_view meanings = "\"\\/\b\f\n\r\t";
            if (auto at = escapes.find(e); at != std::string_view::npos && e != '\0') {
                token_.text += meanings[at];
                step();
            } else if (e == 'u') {
                step();
                std::uint32_t code = 0;
                for (int i = 0; i < 4; ++i) {
                    char h = peek();
                    int v = digit(h) ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10 : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
                    if (v < 0)
                        failAt("Invalid Unicode escape sequence.", line_, column_);
                    // Each digit shifts the earlier ones by four bits, so "0041" ends as 4 * 16 +
                    // 1 = 65, the letter A.
                    code = code * 16 + static_cast<std::uint32_t>(v);
                    step();
                }
                appendUtf8(token_.text, code);
            } else {
                failAt("Invalid character escape sequence.", line_, column_);
            }
        }
    }

    // ---- grammar

    bool isPunctuator(std::string_view p) const { return token_.kind == Token::Kind::punctuator && token_.text == p; }
    bool peekName(std::string_view n) const { return token_.kind == Token::Kind::name && token_.text == n; }

    // Consumes the punctuator if it is the current token, and otherwise throws, naming both what
    // was wanted and what was found.
    void expect(std::string_view p) {
        if (!isPunctuator(p))
            fail("Expected \"" + std::string(p) + "\", found " +
                 (token_.kind == Token::Kind::end ? std::string("<EOF>") : "\"" + describe() + "\"") + ".");
        advance();
    }
    // Takes any name, since keywords are not reserved by the lexer: a field may be called "query"
    // or "type".
    std::string name() {
        if (token_.kind != Token::Kind::name)
            fail("Expected Name, found " +
                 (token_.kind == Token::Kind::end ? std::string("<EOF>") : "\"" + describe() + "\"") + ".");
        std::string text = token_.text;
        advance();
        return text;
    }
    // Called where a directive or a spread could stand, so that the client reads that the feature
    // is not served instead of a general syntax error.
    void refuseUnsupported() {
        if (isPunctuator("@"))
            fail("Directives are not served here.");
        if (isPunctuator("..."))
            fail("Fragments are not served here.");
    }

    Operation operation() {
        Operation op;
        // A bare selection set is an unnamed query. The brace is not consumed, because
        // selectionSet() expects to find it.
        if (isPunctuator("{")) {
            op.type = "query";
        } else {
            if (peekName("fragment"))
                fail("Fragments are not served here.");
            // Both branches throw, so the code below sees one of the three keywords.
            if (!peekName("query") && !peekName("mutation") && !peekName("subscription"))
                token_.kind == Token::Kind::name ? fail("Unexpected Name \"" + token_.text + "\".") : unexpected();
            op.type = name();
            if (token_.kind == Token::Kind::name)
                op.name = name();
            if (isPunctuator("("))
                op.variables = variableDefinitions();
            refuseUnsupported();
        }
        op.selections = selectionSet(0);
        return op;
    }

    std::vector<VariableDefinition> variableDefinitions() {
        expect("(");
        std::vector<VariableDefinition> out;
        // The body runs before the test, so an empty "()" fails at the missing "$". At the end of
        // the input the same check throws, so the loop cannot run on.
        do {
            VariableDefinition definition;
            expect("$");
            definition.name = name();
            expect(":");
            definition.type = type(0);
            if (isPunctuator("=")) {
                advance();
                // Parsed as a constant, so a default cannot refer to a variable and resolving it
                // cannot lead from one variable to another.
                definition.defaultValue = value(true, 0);
            }
            refuseUnsupported();
            out.push_back(std::move(definition));
        } while (!isPunctuator(")"));
        advance();
        return out;
    }

    // Returns the type in one normal spelling, whatever blanks the document has: "[ Int ! ] !"
    // becomes "[Int!]!". resolve() depends on the final "!" to recognise a required variable.
    std::string type(int depth) {
        if (depth > kMaxDepth)
            fail("The document is nested too deeply.");
        std::string text;
        if (isPunctuator("[")) {
            advance();
            text = "[" + type(depth + 1) + "]";
            expect("]");
        } else {
            text = name();
        }
        if (isPunctuator("!")) {
            advance();
            text += "!";
        }
        return text;
    }

    std::vector<Field> selectionSet(int depth) {
        // Bounds the recursion before going deeper; a level is added for each nested set.
        if (depth > kMaxDepth)
            fail("The document is nested too deeply.");
        expect("{");
        std::vector<Field> fields;
        do {
            refuseUnsupported();
            Field field;
            field.name = name();
            // The first name serves as both until a colon shows that it was the alias: "pic:
            // image" gives alias "pic" and name "image", while "image" alone gives "image" for
            // both.
            field.alias = field.name;
            if (isPunctuator(":")) {
                advance();
                field.name = name();
            }
            if (isPunctuator("("))
                field.arguments = arguments(depth);
            // Comes after the arguments, which is where a field's directives stand.
            refuseUnsupported();
            // A field without braces keeps an empty selection list; "{}" is refused, because at
            // least one name is required.
            if (isPunctuator("{"))
                field.selections = selectionSet(depth + 1);
            fields.push_back(std::move(field));
        } while (!isPunctuator("}"));
        advance();
        return fields;
    }

    // Keeps the arguments in document order and does not merge repeated names. Value nesting
    // continues from the field's depth, so both draw on the same limit.
    std::vector<std::pair<std::string, Value>> arguments(int depth) {
        expect("(");
        std::vector<std::pair<std::string, Value>> out;
        do {
            std::string key = name();
            expect(":");
            out.emplace_back(std::move(key), value(false, depth + 1));
        } while (!isPunctuator(")"));
        advance();
        return out;
    }

    // With `constant` set, variables are refused at every level, since the flag is handed down to
    // list items and object members. Unlike argument lists, lists and objects may be empty.
    Value value(bool constant, int depth) {
        if (depth > kMaxDepth)
            fail("The document is nested too deeply.");
        Value v;
        if (isPunctuator("$")) {
            if (constant)
                fail("Unexpected variable in a constant value.");
            advance();
            v.kind = Value::Kind::variable;
            v.variable = name();
        } else if (isPunctuator("[")) {
            advance();
            v.kind = Value::Kind::list;
            while (!isPunctuator("]")) {
                if (token_.kind == Token::Kind::end)
                    unexpected();
                v.items.push_back(value(constant, depth + 1));
            }
            advance();
        } else if (isPunctuator("{")) {
            advance();
            v.kind = Value::Kind::object;
            while (!isPunctuator("}")) {
                std::string key = name();
                expect(":");
                v.members.emplace_back(std::move(key), value(constant, depth + 1));
            }
            advance();
        } else if (token_.kind == Token::Kind::number) {
            // The scalar branches leave the kind at its initial value and set only the scalar.
            v.scalar = token_.number;
            advance();
        } else if (token_.kind == Token::Kind::string) {
            v.scalar = token_.text;
            advance();
        } else if (token_.kind == Token::Kind::name) {
            if (token_.text == "true" || token_.text == "false")
                v.scalar = token_.text == "true";
            else if (token_.text == "null")
                v.scalar = nullptr;
            else
                v.scalar = token_.text;  // an enum value
            advance();
        } else {
            unexpected();
        }
        return v;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1, column_ = 1;
    Token token_;
};

}  // namespace

// The parser is built inside the try block because its constructor already reads a token and may
// throw. The document is needed only during the call.
std::expected<Operation, std::string> parseOperation(std::string_view document) {
    try {
        Parser parser(document);
        return parser.document();
    } catch (const SyntaxError& error) {
        return std::unexpected(error.message);
    }
}

// Walks the value tree and returns JSON with the variables filled in. The first failure inside a
// list or an object ends the walk and is returned unchanged.
std::expected<core::Json, std::string> resolve(const Value& value, const Operation& operation,
                                               const core::Json& variables) {
    switch (value.kind) {
    case Value::Kind::scalar:
        return value.scalar;
    case Value::Kind::variable: {
        for (const auto& definition : operation.variables) {
            // Only variables the operation declares are found; an extra entry in the request's
            // variables has no effect by itself.
            if (definition.name != value.variable)
                continue;
            // A supplied entry comes before the default, even if it is null. The object test also
            // covers requests that send no variables.
            if (variables.is_object())
                if (auto it = variables.find(value.variable); it != variables.end())
                    return *it;
            if (definition.defaultValue)
                return resolve(*definition.defaultValue, operation, variables);
            // Looks only at the outermost mark: "[Int!]" may be left out and gives null, "[Int]!"
            // may not.
            if (definition.type.ends_with("!"))
                return std::unexpected("Variable \"$" + value.variable + "\" of required type \"" + definition.type +
                                       "\" was not provided.");
            return core::Json();
        }
        return std::unexpected("Variable \"$" + value.variable + "\" is not defined.");
    }
    case Value::Kind::list: {
        core::Json out = core::Json::array();
        for (const auto& item : value.items) {
            auto resolved = resolve(item, operation, variables);
            if (!resolved)
                return resolved;
            out.push_back(std::move(*resolved));
        }
        return out;
    }
    case Value::Kind::object: {
        core::Json out = core::Json::object();
        for (const auto& [key, member] : value.members) {
            auto resolved = resolve(member, operation, variables);
            if (!resolved)
                return resolved;
            // When a key is repeated, the last member wins.
            out[key] = std::move(*resolved);
        }
        return out;
    }
    }
    return core::Json();
}

}  // namespace devserver::graphql
