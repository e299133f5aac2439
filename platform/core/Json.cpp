/*
 * Holds the parts of JSON coding that need no template: the wording of errors and their paths, the
 * coders for dates, bytes, URLs and UUIDs, and the way from text to a tree and back. Text enters
 * through parseJson, which bounds the nesting before any recursive coder walks the tree, and
 * leaves through JSONEncoder::dump. The coders separate a wrong JSON type (typeMismatch) from a
 * right type with unusable content (dataCorrupted).
 */
#include "core/Json.hpp"

namespace core {

// Gives "keyNotFound at items[2].name: message", leaving out the "at" part for the top level. The
// local `kind` hides the member, hence this->kind in the switch.
std::string DecodingError::description() const {
    const char* kind = "dataCorrupted";
    switch (this->kind) {
    case Kind::keyNotFound:
        kind = "keyNotFound";
        break;
    case Kind::valueNotFound:
        kind = "valueNotFound";
        break;
    case Kind::typeMismatch:
        kind = "typeMismatch";
        break;
    case Kind::dataCorrupted:
        break;
    }
    std::string out = kind;
    if (!codingPath.empty())
        out += " at " + codingPath;
    out += ": " + message;
    return out;
}

namespace detail {

// An empty base adds no dot, so a top-level key stands alone: "" and "items" give "items", then
// "items[2]" and "name" give "items[2].name".
std::string joinPath(const std::string& base, std::string_view key) {
    if (base.empty())
        return std::string(key);
    std::string out = base;
    out += '.';
    out += key;
    return out;
}

std::string indexPath(const std::string& base, std::size_t index) {
    return base + "[" + std::to_string(index) + "]";
}

// The library's three number representations share one wording, since the difference means nothing
// to a reader of the message.
const char* typeName(const Json& j) {
    switch (j.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "a boolean";
    case Json::value_t::string:
        return "a string";
    case Json::value_t::array:
        return "an array";
    case Json::value_t::object:
        return "a dictionary";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return "a number";
    default:
        return "something else";
    }
}

DecodingError typeMismatch(const std::string& path, std::string_view expected, const Json& found) {
    return DecodingError{DecodingError::Kind::typeMismatch, path,
                         "Expected to decode " + std::string(expected) + " but found " + typeName(found) +
                             " instead."};
}

} // namespace detail

Decoded<Date> JsonCoder<Date>::decode(const Json& j, DateStrategy dates, const std::string& path) {
    // The one strategy that expects a string is settled first; the others share the number check
    // below.
    if (dates == DateStrategy::iso8601) {
        if (!j.is_string())
            return std::unexpected(detail::typeMismatch(path, "String", j));
        if (auto d = Date::fromISO8601(j.get_ref<const std::string&>()))
            return *d;
        return std::unexpected(DecodingError{DecodingError::Kind::dataCorrupted, path,
                                             "Expected date string to be ISO8601-formatted."});
    }
    if (!j.is_number())
        return std::unexpected(detail::typeMismatch(path, "Double", j));
    double v = j.get<double>();
    // No default label, so a compiler that checks switches over enumerations can point here when a
    // strategy is added.
    switch (dates) {
    case DateStrategy::millisecondsSince1970:
        return Date::fromMillisecondsSince1970(v);
    case DateStrategy::secondsSinceReferenceDate:
        return Date::fromSecondsSinceReferenceDate(v);
    case DateStrategy::secondsSince1970:
        return Date(v);
    case DateStrategy::iso8601:
        break;
    }
    return Date(v);
}

// With ISO-8601 the text holds whole seconds, so a fraction is dropped. For the numbers,
// 1700000000.5 seconds since 1970 becomes 1700000000500 in milliseconds or 721692800.5 from the
// reference date.
Json JsonCoder<Date>::encode(const Date& v, DateStrategy dates, const std::string& path,
                             std::optional<EncodingError>& error) {
    double n = 0;
    switch (dates) {
    case DateStrategy::iso8601:
        return v.iso8601String();
    case DateStrategy::millisecondsSince1970:
        n = v.millisecondsSince1970();
        break;
    case DateStrategy::secondsSinceReferenceDate:
        n = v.timeIntervalSinceReferenceDate();
        break;
    case DateStrategy::secondsSince1970:
        n = v.timeIntervalSince1970();
        break;
    }
    // Going through the double coder makes a NaN or infinite date record an error instead of
    // reaching the text.
    return JsonCoder<double>::encode(n, dates, path, error);
}

Decoded<Data> JsonCoder<Data>::decode(const Json& j, DateStrategy, const std::string& path) {
    // The type check must come first, because get_ref throws when the value is not a string.
    if (!j.is_string())
        return std::unexpected(detail::typeMismatch(path, "String", j));
    if (auto d = base64Decoded(j.get_ref<const std::string&>()))
        return *d;
    return std::unexpected(
        DecodingError{DecodingError::Kind::dataCorrupted, path, "Encountered Data is not valid Base64."});
}

Decoded<URL> JsonCoder<URL>::decode(const Json& j, DateStrategy, const std::string& path) {
    if (!j.is_string())
        return std::unexpected(detail::typeMismatch(path, "String", j));
    if (auto u = URL::parse(j.get_ref<const std::string&>()))
        return *u;
    return std::unexpected(DecodingError{DecodingError::Kind::dataCorrupted, path, "Invalid URL string."});
}

Decoded<UUID> JsonCoder<UUID>::decode(const Json& j, DateStrategy, const std::string& path) {
    if (!j.is_string())
        return std::unexpected(detail::typeMismatch(path, "String", j));
    if (auto u = UUID::fromString(j.get_ref<const std::string&>()))
        return *u;
    return std::unexpected(DecodingError{DecodingError::Kind::dataCorrupted, path,
                                         "Attempted to decode UUID from invalid UUID string."});
}

namespace {

// How deep arrays and objects may nest in what parseJson takes: far beyond any record or
// file of ours, short of what the recursive walks over a value (coding, writing) can take
// on a thread's stack. The parser does not recurse, so deeper text is refused as invalid
// without going deeper.
constexpr std::size_t kMaxDepth = 512;

// The parser's own tree builder, stopped at the first array or object past the bound.
class DepthBoundBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    // `false` turns exceptions off in the base, so a syntax error shows as a failed parse and not
    // as a throw.
    DepthBoundBuilder(Json& root, std::size_t maxDepth)
        : json_sax_dom_parser(root, false), maxDepth_(maxDepth) {}
    // The depth is tested before the base builds anything, and returning false makes the parser
    // stop. These methods hide the base's non-virtual ones, which works because sax_parse is a
    // template on the handler's type.
    bool start_object(std::size_t size) { return deeper() && json_sax_dom_parser::start_object(size); }
    bool start_array(std::size_t size) { return deeper() && json_sax_dom_parser::start_array(size); }
    bool end_object() {
        // Leaving a container gives its level back, so the count is of open containers and
        // siblings do not add up.
        --depth_;
        return json_sax_dom_parser::end_object();
    }
    bool end_array() {
        --depth_;
        return json_sax_dom_parser::end_array();
    }

private:
    // With a bound of 512, the 512th nested container is accepted and the 513th is refused.
    bool deeper() { return ++depth_ <= maxDepth_; }
    std::size_t maxDepth_;
    std::size_t depth_ = 0;
};

} // namespace

std::optional<Json> parseJson(std::string_view text) {
    Json j;
    DepthBoundBuilder builder(j, kMaxDepth);
    // A stop at the depth bound shows only as the false result. Text left over after the value
    // fails the parse as well.
    if (!Json::sax_parse(text.begin(), text.end(), &builder) || builder.is_errored())
        return std::nullopt;
    return j;
}

// Created on the first call, once even when threads race for it, and const from then on.
const JSONDecoder& JSONDecoder::shared() {
    static const JSONDecoder decoder{DateStrategy::millisecondsSince1970};
    return decoder;
}

const JSONEncoder& JSONEncoder::shared() {
    // Uses the same date strategy as JSONDecoder::shared(); the two must change together, or dates
    // written by one are misread by the other.
    static const JSONEncoder encoder{DateStrategy::millisecondsSince1970, true};
    return encoder;
}

std::string JSONEncoder::dump(const Json& json) const {
    // An indent of -1 puts everything on one line. Non-ASCII text is written as it is, and invalid
    // UTF-8 is replaced by U+FFFD, where the library's default would throw.
    return json.dump(prettyPrinted ? 2 : -1, ' ', false, Json::error_handler_t::replace);
}

} // namespace core
