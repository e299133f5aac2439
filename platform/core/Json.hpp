/*
 * Maps C++ values to JSON trees and back through JsonCoder<T>, chosen at compile time by type.
 * Containers and records call the coder of each element or field in turn, passing down the date
 * strategy and a path that grows with the nesting, so an error names the exact spot. Decoding
 * stops at the first failure and returns it, whereas encoding carries on and keeps the first
 * failure in an error slot passed by reference. JSONDecoder and JSONEncoder start the walk and
 * turn that slot into a result.
 */
#pragma once

// JSON coding for records over nlohmann-json, with the decoding rules of the
// platform's JSON decoder: a missing or null optional field gives nothing, a
// missing or mistyped required field is an error that names its key, and
// dates follow the strategy chosen per call.
//
// A record takes part by declaring
//     static core::Decoded<Foo> decode(const core::JsonReader& r);
//     void encode(core::JsonWriter& w) const;
// for example
//     static core::Decoded<Foo> decode(const core::JsonReader& r) {
//         Foo f;
//         r.read("id", f.id);      // required
//         r.read("note", f.note);  // std::optional member: optional
//         return r.result(std::move(f));
//     }
//     void encode(core::JsonWriter& w) const { w.write("id", id); w.write("note", note); }
// An enumeration with wire strings specialises core::EnumStrings.

#include "core/Data.hpp"
#include "core/Date.hpp"
#include "core/URL.hpp"
#include "core/UUID.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <concepts>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace core {

using Json = nlohmann::json;

// Numbers carry no unit, so both sides must agree on the strategy: 0 is the start of 1970 under
// two of them and the start of 2001 under secondsSinceReferenceDate.
enum class DateStrategy {
    // A number of milliseconds since 1970 (the shared coders).
    millisecondsSince1970,
    // A number of seconds since 2001-01-01 (the platform's default).
    secondsSinceReferenceDate,
    secondsSince1970,
    // An ISO-8601 string in UTC.
    iso8601,
};

// Applies to readers, writers and coders built without a strategy; the shared coders use
// milliseconds instead.
inline constexpr DateStrategy kDefaultDateStrategy = DateStrategy::secondsSinceReferenceDate;

// Travels by value as the error half of Decoded; the coders here report bad input this way and do
// not throw.
struct DecodingError {
    // In the coders here, keyNotFound is an absent key, valueNotFound a null where a value is
    // required, typeMismatch the wrong JSON type, and dataCorrupted the right type with content
    // that cannot be used, such as a number out of range.
    enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };
    Kind kind = Kind::dataCorrupted;
    // Where the failure is, as "items[2].name"; empty for the top level.
    std::string codingPath;
    // Without kind or path; description() puts those in front.
    std::string message;
    std::string description() const;
};

// Among the coders below, a floating-point value that is NaN or infinite is what gives rise to
// one; a record can also set its own through JsonWriter::error().
struct EncodingError {
    std::string codingPath;
    std::string message;
};

template <class T> using Decoded = std::expected<T, DecodingError>;

// ---- enumerations with wire strings

// Specialise with
//     static constexpr std::pair<E, std::string_view> cases[] = {{E::a, "a"}, ...};
template <class E> struct EnumStrings;

// Holds only for enumerations that have an EnumStrings specialisation. The primary template is
// declared but not defined, so for any other enumeration the test on `cases` fails quietly instead
// of breaking the build.
template <class E>
concept StringEnum = std::is_enum_v<E> && requires {
    EnumStrings<E>::cases;
};

// A value without an entry gives an empty view. When a value has two entries the first one is
// written, while fromString accepts both, which allows an old spelling to be read still.
template <StringEnum E> std::string_view toString(E value) {
    for (const auto& [e, s] : EnumStrings<E>::cases)
        if (e == value)
            return s;
    return {};
}

// Exact, case-sensitive match; nothing for any other string.
template <StringEnum E> std::optional<E> fromString(std::string_view text) {
    for (const auto& [e, s] : EnumStrings<E>::cases)
        if (s == text)
            return e;
    return std::nullopt;
}

class JsonReader;
class JsonWriter;

// decode must return exactly Decoded<T>, and encode must be const, since it is tried on a const T.
template <class T>
concept JsonRecord = requires(const JsonReader& r, const T& t, JsonWriter& w) {
    { T::decode(r) } -> std::same_as<Decoded<T>>;
    t.encode(w);
};

// Left undefined on purpose of selection: a type that matches no specialisation below fails to
// compile instead of being coded in some default way.
template <class T>
struct JsonCoder; // decode(const Json&, DateStrategy, path) / encode(const T&, DateStrategy, path, error)

// Lets the reader and writer choose between optional and required handling at compile time.
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};

namespace detail {
std::string joinPath(const std::string& base, std::string_view key);
std::string indexPath(const std::string& base, std::size_t index);
DecodingError typeMismatch(const std::string& path, std::string_view expected, const Json& found);
const char* typeName(const Json& j);
} // namespace detail

// Reads the fields of one JSON value. The first failure is kept and later
// reads are skipped, so a decode function reads every field and then returns
// result().
class JsonReader {
public:
    // Keeps a reference to `json`, not a copy, so the value must outlive the reader. `path` is
    // where that value sits in the whole document and becomes the prefix of the paths in errors.
    explicit JsonReader(const Json& json, DateStrategy dates = kDefaultDateStrategy, std::string path = {})
        : json_(json), dates_(dates), path_(std::move(path)) {}

    const Json& json() const { return json_; }
    DateStrategy dateStrategy() const { return dates_; }
    const std::string& codingPath() const { return path_; }
    bool isObject() const { return json_.is_object(); }
    // Present and not null.
    bool contains(std::string_view key) const {
        // A value that is not an object has no fields, so the answer is false and no error is
        // recorded. A present field of the wrong type still counts as contained.
        if (!json_.is_object())
            return false;
        auto it = json_.find(key);
        return it != json_.end() && !it->is_null();
    }

    // A required field: missing, null or mistyped is an error naming the key.
    template <class T> Decoded<T> required(std::string_view key) const {
        std::string path = detail::joinPath(path_, key);
        // The value being read is itself at fault here, so the error carries the reader's own path
        // and not the one with the key added.
        if (!json_.is_object())
            return std::unexpected(detail::typeMismatch(path_, "object", json_));
        auto it = json_.find(key);
        if (it == json_.end())
            return std::unexpected(
                DecodingError{DecodingError::Kind::keyNotFound, path,
                              "No value associated with key \"" + std::string(key) + "\"."});
        // Null goes on to the coder for std::optional and for raw Json, where it is a legitimate
        // value. For other types it is reported here, which tells a null apart from a mistyped
        // value.
        if (it->is_null() && !IsOptional<T>::value && !std::is_same_v<T, Json>)
            return std::unexpected(
                DecodingError{DecodingError::Kind::valueNotFound, path,
                              "Expected a value for key \"" + std::string(key) + "\" but found null."});
        return JsonCoder<T>::decode(*it, dates_, path);
    }

    // An optional field: missing or null gives nothing; present and mistyped
    // is an error, except an enumeration string matching no case, which
    // gives nothing.
    template <class T> Decoded<std::optional<T>> optional(std::string_view key) const {
        if (!json_.is_object())
            return std::unexpected(detail::typeMismatch(path_, "object", json_));
        auto it = json_.find(key);
        if (it == json_.end() || it->is_null())
            return std::optional<T>();
        std::string path = detail::joinPath(path_, key);
        // Lets a record survive an enumeration string it does not know yet. This covers only the
        // field itself: an unknown string inside a vector or map goes through JsonCoder<E> and is
        // an error. A value that is no string falls through to that coder, which reports the
        // mismatch.
        if constexpr (StringEnum<T>) {
            if (it->is_string())
                return fromString<T>(it->template get_ref<const std::string&>());
        }
        auto v = JsonCoder<T>::decode(*it, dates_, path);
        if (!v)
            return std::unexpected(v.error());
        return std::optional<T>(std::move(*v));
    }

    // Decodes the field into `out`: optional semantics for a std::optional
    // member, required ones otherwise. Skipped once a read has failed.
    template <class T> void read(std::string_view key, T& out) const {
        // After a failure `out` keeps what it held, so the record may be half filled; result()
        // then discards it.
        if (error_)
            return;
        // An absent optional field assigns an empty optional, so a default given to a
        // std::optional member does not survive the read.
        if constexpr (IsOptional<T>::value) {
            auto v = optional<typename T::value_type>(key);
            if (v)
                out = std::move(*v);
            else
                error_ = v.error();
        } else {
            auto v = required<T>(key);
            if (v)
                out = std::move(*v);
            else
                error_ = v.error();
        }
    }

    // Records a failure of the caller's own (a value out of range, say).
    void fail(DecodingError error) const {
        // An earlier failure wins, so calling this after a read that failed does not hide the
        // original cause.
        if (!error_)
            error_ = std::move(error);
    }
    const std::optional<DecodingError>& error() const { return error_; }

    // The place where recorded failures come out. A decode function that returned its record
    // directly would lose them, because read() itself reports nothing.
    template <class T> Decoded<T> result(T value) const {
        if (error_)
            return std::unexpected(*error_);
        return value;
    }

private:
    const Json& json_;
    DateStrategy dates_;
    std::string path_;
    // Mutable because decode functions receive the reader as const, yet their reads have to record
    // a failure.
    mutable std::optional<DecodingError> error_;
};

// Builds one JSON object. Empty optionals are left out.
class JsonWriter {
public:
    // Starting from an empty object means that a record which writes nothing becomes {} and not
    // null.
    explicit JsonWriter(DateStrategy dates = kDefaultDateStrategy, std::string path = {})
        : json_(Json::object()), dates_(dates), path_(std::move(path)) {}

    template <class T> void write(std::string_view key, const T& value) {
        // An engaged optional is unwrapped and written by a second call; an empty one leaves no
        // key at all, which JsonReader::optional reads back as nothing.
        if constexpr (IsOptional<T>::value) {
            if (!value)
                return;
            write(key, *value);
        } else {
            std::string path = detail::joinPath(path_, key);
            // Writing a key again replaces its value. error_ is handed to the coder, which fills
            // it only if it is still empty, so writing can go on after a failure.
            json_[std::string(key)] = JsonCoder<T>::encode(value, dates_, path, error_);
        }
    }
    // Turns the text into std::string, the string type that has a coder. `value` must not be null.
    void write(std::string_view key, const char* value) { write(key, std::string(value)); }
    void write(std::string_view key, std::string_view value) { write(key, std::string(value)); }
    // An explicit null, for the rare field that must be sent as one.
    void writeNull(std::string_view key) { json_[std::string(key)] = nullptr; }

    DateStrategy dateStrategy() const { return dates_; }
    const std::string& codingPath() const { return path_; }
    // Mutable access: the record coder moves the finished object out through this, after which the
    // writer is spent.
    Json& json() { return json_; }
    // Open to change, so that a record's encode can report a failure of its own.
    std::optional<EncodingError>& error() { return error_; }

private:
    Json json_;
    DateStrategy dates_;
    std::string path_;
    std::optional<EncodingError> error_;
};

// ---- coders for the value types

template <> struct JsonCoder<Json> {
    // Passes the tree through unchanged, null included, so a field of type Json can hold whatever
    // was sent.
    static Decoded<Json> decode(const Json& j, DateStrategy, const std::string&) { return j; }
    static Json encode(const Json& v, DateStrategy, const std::string&, std::optional<EncodingError>&) {
        return v;
    }
};

template <> struct JsonCoder<bool> {
    static Decoded<bool> decode(const Json& j, DateStrategy, const std::string& path) {
        // Only true and false are taken; 0 and 1 are numbers in JSON and give a mismatch.
        if (!j.is_boolean())
            return std::unexpected(detail::typeMismatch(path, "Bool", j));
        return j.get<bool>();
    }
    static Json encode(bool v, DateStrategy, const std::string&, std::optional<EncodingError>&) { return v; }
};

template <> struct JsonCoder<std::string> {
    static Decoded<std::string> decode(const Json& j, DateStrategy, const std::string& path) {
        if (!j.is_string())
            return std::unexpected(detail::typeMismatch(path, "String", j));
        return j.get<std::string>();
    }
    static Json encode(const std::string& v, DateStrategy, const std::string&,
                       std::optional<EncodingError>&) {
        return v;
    }
};

// One coder for the integer types, with bool kept out because it has its own. The parser stores a
// number without a sign as unsigned, a negative one as signed, and one with a fraction or exponent
// as floating point, so each form gets its own range check.
template <std::integral T>
requires(!std::same_as<T, bool>) struct JsonCoder<T> {
    static Decoded<T> decode(const Json& j, DateStrategy, const std::string& path) {
        auto outOfRange = [&] {
            return std::unexpected(DecodingError{DecodingError::Kind::dataCorrupted, path,
                                                 "Parsed JSON number <" + j.dump() + "> does not fit."});
        };
        // Must come before the signed test, because is_number_integer() is true for unsigned
        // values as well. For T = std::uint8_t, 300 exceeds 255 and is refused.
        if (j.is_number_unsigned()) {
            auto v = j.get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return outOfRange();
            return static_cast<T>(v);
        }
        if (j.is_number_integer()) {
            auto v = j.get<std::int64_t>();
            // std::in_range compares the mathematical values, so -1 is refused for an unsigned T
            // and does not wrap to a large number.
            if (!std::in_range<T>(v))
                return outOfRange();
            return static_cast<T>(v);
        }
        if (j.is_number_float()) {
            double d = j.get<double>();
            // Whole values such as 3.0 or 1e3 are accepted, 3.5 is not. The upper bound is
            // exclusive and a power of two, since the largest std::int64_t has no exact double and
            // would round up to 2^63. For std::int8_t the bound is 128, so 127 passes. NaN fails
            // the first comparison, and an infinity fails one of the bounds.
            if (std::trunc(d) != d || d < static_cast<double>(std::numeric_limits<T>::min()) ||
                d >= std::ldexp(1.0, std::numeric_limits<T>::digits))
                return outOfRange();
            return static_cast<T>(d);
        }
        return std::unexpected(detail::typeMismatch(path, "Int", j));
    }
    static Json encode(T v, DateStrategy, const std::string&, std::optional<EncodingError>&) { return v; }
};

template <std::floating_point T> struct JsonCoder<T> {
    static Decoded<T> decode(const Json& j, DateStrategy, const std::string& path) {
        // Integers are accepted too, so 3 decodes as 3.0. One beyond 2^53 may be rounded to the
        // nearest double.
        if (!j.is_number())
            return std::unexpected(detail::typeMismatch(path, "Double", j));
        return static_cast<T>(j.get<double>());
    }
    static Json encode(T v, DateStrategy, const std::string& path, std::optional<EncodingError>& error) {
        // JSON has no notation for NaN or infinity. The null returned is only a placeholder: the
        // recorded error makes encodeToJson refuse the whole tree. An error already there is kept,
        // so the first bad value is the one named.
        if (!std::isfinite(v)) {
            if (!error)
                error = EncodingError{path, "Unable to encode " + std::to_string(v) + " directly in JSON."};
            return nullptr;
        }
        return v;
    }
};

// The one value coder whose JSON form depends on the strategy; the others take it only to share a
// signature or to pass it on.
template <> struct JsonCoder<Date> {
    static Decoded<Date> decode(const Json& j, DateStrategy dates, const std::string& path);
    static Json encode(const Date& v, DateStrategy dates, const std::string& path,
                       std::optional<EncodingError>& error);
};

// Data travels as standard Base64 text.
template <> struct JsonCoder<Data> {
    static Decoded<Data> decode(const Json& j, DateStrategy, const std::string& path);
    static Json encode(const Data& v, DateStrategy, const std::string&, std::optional<EncodingError>&) {
        return base64Encoded(v);
    }
};

template <> struct JsonCoder<URL> {
    static Decoded<URL> decode(const Json& j, DateStrategy, const std::string& path);
    static Json encode(const URL& v, DateStrategy, const std::string&, std::optional<EncodingError>&) {
        // Written as its absolute string, and read back through URL::parse.
        return v.absoluteString();
    }
};

template <> struct JsonCoder<UUID> {
    static Decoded<UUID> decode(const Json& j, DateStrategy, const std::string& path);
    static Json encode(const UUID& v, DateStrategy, const std::string&, std::optional<EncodingError>&) {
        return v.uuidString();
    }
};

// Stricter than JsonReader::optional: a string matching no case is an error here, and the message
// quotes it.
template <StringEnum E> struct JsonCoder<E> {
    static Decoded<E> decode(const Json& j, DateStrategy, const std::string& path) {
        if (!j.is_string())
            return std::unexpected(detail::typeMismatch(path, "String", j));
        const auto& s = j.get_ref<const std::string&>();
        if (auto e = fromString<E>(s))
            return *e;
        return std::unexpected(DecodingError{DecodingError::Kind::dataCorrupted, path,
                                             "Cannot initialize from invalid value \"" + s + "\"."});
    }
    static Json encode(E v, DateStrategy, const std::string&, std::optional<EncodingError>&) {
        return std::string(toString(v));
    }
};

// Serves optionals inside containers and those read with required(). JsonReader::read and
// JsonWriter::write unwrap optional fields themselves and do not come here for them.
template <class T> struct JsonCoder<std::optional<T>> {
    static Decoded<std::optional<T>> decode(const Json& j, DateStrategy dates, const std::string& path) {
        if (j.is_null())
            return std::optional<T>();
        auto v = JsonCoder<T>::decode(j, dates, path);
        if (!v)
            return std::unexpected(v.error());
        return std::optional<T>(std::move(*v));
    }
    static Json encode(const std::optional<T>& v, DateStrategy dates, const std::string& path,
                       std::optional<EncodingError>& error) {
        // Null holds the place of an empty element, so in a vector 1, nothing, 3 becomes
        // [1,null,3] and keeps its positions. As a field of a record it would be left out instead.
        if (!v)
            return nullptr;
        return JsonCoder<T>::encode(*v, dates, path, error);
    }
};

// Elements are decoded in order, and the first bad one fails the whole array with its index in the
// path, as in "items[2]". No partial vector is returned.
template <class T> struct JsonCoder<std::vector<T>> {
    static Decoded<std::vector<T>> decode(const Json& j, DateStrategy dates, const std::string& path) {
        if (!j.is_array())
            return std::unexpected(detail::typeMismatch(path, "Array", j));
        std::vector<T> out;
        out.reserve(j.size());
        for (std::size_t i = 0; i < j.size(); ++i) {
            auto v = JsonCoder<T>::decode(j[i], dates, detail::indexPath(path, i));
            if (!v)
                return std::unexpected(v.error());
            out.push_back(std::move(*v));
        }
        return out;
    }
    static Json encode(const std::vector<T>& v, DateStrategy dates, const std::string& path,
                       std::optional<EncodingError>& error) {
        Json out = Json::array();
        // Encoding goes on after a bad element, as the error slot already marks the result as
        // failed.
        for (std::size_t i = 0; i < v.size(); ++i)
            out.push_back(JsonCoder<T>::encode(v[i], dates, detail::indexPath(path, i), error));
        return out;
    }
};

// For objects whose keys are data and not known field names. A key joins the path like a field, as
// in "names.en", and a null value is an error unless T itself accepts null.
template <class T> struct JsonCoder<std::map<std::string, T>> {
    static Decoded<std::map<std::string, T>> decode(const Json& j, DateStrategy dates,
                                                    const std::string& path) {
        if (!j.is_object())
            return std::unexpected(detail::typeMismatch(path, "Dictionary", j));
        std::map<std::string, T> out;
        for (auto it = j.begin(); it != j.end(); ++it) {
            auto v = JsonCoder<T>::decode(it.value(), dates, detail::joinPath(path, it.key()));
            if (!v)
                return std::unexpected(v.error());
            out.emplace(it.key(), std::move(*v));
        }
        return out;
    }
    static Json encode(const std::map<std::string, T>& v, DateStrategy dates, const std::string& path,
                       std::optional<EncodingError>& error) {
        // Set up explicitly so that an empty map is written as {} and not as null.
        Json out = Json::object();
        for (const auto& [k, x] : v)
            out[k] = JsonCoder<T>::encode(x, dates, detail::joinPath(path, k), error);
        return out;
    }
};

template <JsonRecord T> struct JsonCoder<T> {
    static Decoded<T> decode(const Json& j, DateStrategy dates, const std::string& path) {
        // Checked once here, so that T::decode starts from an object and a wrong type is reported
        // even for a record without required fields.
        if (!j.is_object())
            return std::unexpected(detail::typeMismatch(path, "Dictionary", j));
        // The reader is a temporary that lives only for this call, so T::decode must not keep it
        // or references into it.
        return T::decode(JsonReader(j, dates, path));
    }
    static Json encode(const T& v, DateStrategy dates, const std::string& path,
                       std::optional<EncodingError>& error) {
        // Each nested record gets a writer of its own, given the record's path so that its fields
        // are named in full.
        JsonWriter w(dates, path);
        v.encode(w);
        // The writer has its own error slot, so a failure has to be carried up by hand, without
        // replacing one found earlier.
        if (w.error() && !error)
            error = w.error();
        // json() returns a reference to the member, so without the move the whole object would be
        // copied at each level of nesting.
        return std::move(w.json());
    }
};

// ---- decoder and encoder

// Parses JSON text; nothing when it is not valid JSON.
std::optional<Json> parseJson(std::string_view text);

// Holds nothing but the date strategy, and decoding does not change it, so one decoder can serve
// many calls. Text in its various forms is brought to a string_view, parsed into a tree and then
// handed to the coder for T.
class JSONDecoder {
public:
    DateStrategy dateDecodingStrategy = kDefaultDateStrategy;

    // One decoder for the program: dates as milliseconds since 1970.
    static const JSONDecoder& shared();

    // Starts with an empty path, which is why errors at the top level carry none.
    template <class T> Decoded<T> decode(const Json& json) const {
        return JsonCoder<T>::decode(json, dateDecodingStrategy, {});
    }
    template <class T> Decoded<T> decode(std::string_view text) const {
        auto json = parseJson(text);
        // Malformed text, empty text and text nested too deeply all end in this one error.
        if (!json)
            return std::unexpected(
                DecodingError{DecodingError::Kind::dataCorrupted, {}, "The given data was not valid JSON."});
        return decode<T>(*json);
    }
    template <class T> Decoded<T> decode(const char* text) const { return decode<T>(std::string_view(text)); }
    // Json can be built implicitly from a std::string, and a string_view can be too, so without
    // this overload the call would be ambiguous. The same goes for the const char* one.
    template <class T> Decoded<T> decode(const std::string& text) const {
        return decode<T>(std::string_view(text));
    }
    // Without this overload the bytes would convert to a Json array of numbers and be decoded as
    // that.
    template <class T> Decoded<T> decode(const Data& data) const {
        // Views the bytes as characters without copying them; the view is needed only until
        // parsing ends.
        return decode<T>(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    }
};

// Works in layers: encode() calls encodeToString(), which calls encodeToJson(), so a failure found
// in the tree passes up through each and no text is produced for it.
class JSONEncoder {
public:
    DateStrategy dateEncodingStrategy = kDefaultDateStrategy;
    // Affects the text made by dump(), not the tree from encodeToJson().
    bool prettyPrinted = false;

    // One encoder for the program: dates as milliseconds since 1970, pretty-printed.
    static const JSONEncoder& shared();

    template <class T> std::expected<Json, EncodingError> encodeToJson(const T& value) const {
        std::optional<EncodingError> error;
        Json json = JsonCoder<T>::encode(value, dateEncodingStrategy, {}, error);
        // The tree is complete at this point but has null where a value could not be written, so
        // it is thrown away when an error was recorded.
        if (error)
            return std::unexpected(*error);
        return json;
    }
    template <class T> std::expected<std::string, EncodingError> encodeToString(const T& value) const {
        auto json = encodeToJson(value);
        if (!json)
            return std::unexpected(json.error());
        return dump(*json);
    }
    template <class T> std::expected<Data, EncodingError> encode(const T& value) const {
        auto text = encodeToString(value);
        if (!text)
            return std::unexpected(text.error());
        return dataFromString(*text);
    }

    // JSON text in this encoder's layout.
    std::string dump(const Json& json) const;
};

} // namespace core
