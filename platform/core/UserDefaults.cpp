#include "core/UserDefaults.hpp"

#include "core/AtomicFile.hpp"
#include "core/Bundle.hpp"
#include "core/FileLocations.hpp"
#include "core/Json.hpp"

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <utility>
#include <sstream>

namespace core {

namespace fs = std::filesystem;

struct UserDefaults::Store {
    fs::path file;
    std::mutex mutex;
    bool loaded = false;
    // The file lacks changes: the last write failed.
    bool unwritten = false;
    PlistDictionary values;

    void loadIfNeeded();
    bool write();
};

namespace {

// ---- file format: JSON whose every value carries its type.

Json encodeValue(const PlistValue& v) {
    return std::visit(
        [](const auto& x) -> Json {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::same_as<T, bool>) {
                return {{"bool", x}};
            } else if constexpr (std::same_as<T, std::int64_t>) {
                return {{"int", x}};
            } else if constexpr (std::same_as<T, double>) {
                if (std::isnan(x))
                    return {{"real", "nan"}};
                if (std::isinf(x))
                    return {{"real", x > 0 ? "inf" : "-inf"}};
                return {{"real", x}};
            } else if constexpr (std::same_as<T, std::string>) {
                return {{"string", x}};
            } else if constexpr (std::same_as<T, Data>) {
                return {{"data", base64Encoded(x)}};
            } else if constexpr (std::same_as<T, Date>) {
                return {{"date", x.timeIntervalSince1970()}};
            } else if constexpr (std::same_as<T, PlistArray>) {
                Json a = Json::array();
                for (const auto& e : x)
                    a.push_back(encodeValue(e));
                return {{"array", std::move(a)}};
            } else {
                Json d = Json::object();
                for (const auto& [k, e] : x)
                    d[k] = encodeValue(e);
                return {{"dict", std::move(d)}};
            }
        },
        v.storage);
}

std::optional<PlistValue> decodeValue(const Json& j) {
    if (!j.is_object() || j.size() != 1)
        return std::nullopt;
    const std::string& tag = j.begin().key();
    const Json& v = j.begin().value();
    if (tag == "bool" && v.is_boolean())
        return PlistValue(v.get<bool>());
    if (tag == "int" && v.is_number_integer())
        return PlistValue(v.get<std::int64_t>());
    if (tag == "real") {
        if (v.is_number())
            return PlistValue(v.get<double>());
        if (v == "nan")
            return PlistValue(std::numeric_limits<double>::quiet_NaN());
        if (v == "inf")
            return PlistValue(std::numeric_limits<double>::infinity());
        if (v == "-inf")
            return PlistValue(-std::numeric_limits<double>::infinity());
        return std::nullopt;
    }
    if (tag == "string" && v.is_string())
        return PlistValue(v.get<std::string>());
    if (tag == "data" && v.is_string()) {
        auto d = base64Decoded(v.get_ref<const std::string&>());
        if (!d)
            return std::nullopt;
        return PlistValue(std::move(*d));
    }
    if (tag == "date" && v.is_number())
        return PlistValue(Date(v.get<double>()));
    if (tag == "array" && v.is_array()) {
        PlistArray a;
        for (const auto& e : v) {
            auto x = decodeValue(e);
            if (!x)
                return std::nullopt;
            a.push_back(std::move(*x));
        }
        return PlistValue(std::move(a));
    }
    if (tag == "dict" && v.is_object()) {
        PlistDictionary d;
        for (auto it = v.begin(); it != v.end(); ++it) {
            auto x = decodeValue(it.value());
            if (!x)
                return std::nullopt;
            d.emplace(it.key(), std::move(*x));
        }
        return PlistValue(std::move(d));
    }
    return std::nullopt;
}

std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}

bool validSuiteName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::optional<UserDefaults>& standardInstance() {
    static std::optional<UserDefaults> instance;
    return instance;
}

std::mutex& standardMutex() {
    static std::mutex m;
    return m;
}

} // namespace

void UserDefaults::Store::loadIfNeeded() {
    if (loaded)
        return;
    loaded = true;
    // Temporary files left by a writer that was killed are never the truth.
    // Recent ones may belong to a writer in another process that is still busy.
    removeTemporariesBeside(file, std::chrono::minutes(1));

    std::ifstream in(file, std::ios::binary);
    if (!in)
        return;
    std::stringstream text;
    text << in.rdbuf();
    auto json = parseJson(text.str());
    PlistDictionary loadedValues;
    bool ok = json && json->is_object();
    if (ok) {
        for (auto it = json->begin(); it != json->end(); ++it) {
            auto v = decodeValue(it.value());
            if (!v) {
                ok = false;
                break;
            }
            loadedValues.emplace(it.key(), std::move(*v));
        }
    }
    if (!ok) {
        std::cerr << "core: user defaults file " << file << " is unreadable; starting empty\n";
        return;
    }
    values = std::move(loadedValues);
}

bool UserDefaults::Store::write() {
    Json json = Json::object();
    for (const auto& [k, v] : values)
        json[k] = encodeValue(v);
    std::string text = json.dump(1, '\t', false, Json::error_handler_t::replace);
    text += '\n';

    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    // Defaults hold tokens and identifiers: readable by their owner only.
    if (auto written = writeFileAtomically(file, text, 0600); !written) {
        std::cerr << "core: cannot write user defaults " << file << ": " << written.error().message() << "\n";
        unwritten = true;
        return false;
    }
    unwritten = false;
    return true;
}

namespace {

std::map<fs::path, std::weak_ptr<UserDefaults::Store>>& registry() {
    static std::map<fs::path, std::weak_ptr<UserDefaults::Store>> r;
    return r;
}

} // namespace

UserDefaults::UserDefaults(const fs::path& file) {
    std::error_code ec;
    fs::path key = fs::absolute(file, ec).lexically_normal();
    std::lock_guard lock(registryMutex());
    auto& slot = registry()[key];
    store_ = slot.lock();
    if (!store_) {
        store_ = std::make_shared<Store>();
        store_->file = key;
        slot = store_;
    }
}

UserDefaults UserDefaults::standard() {
    std::lock_guard lock(standardMutex());
    auto& instance = standardInstance();
    if (!instance) {
        std::string domain = Bundle::main().identifier().value_or(applicationName());
        if (!validSuiteName(domain))
            domain = applicationName();
        instance = UserDefaults(preferencesDirectory() / (domain + ".json"));
    }
    return *instance;
}

void UserDefaults::setStandard(std::optional<UserDefaults> defaults) {
    std::optional<UserDefaults> previous;
    {
        std::lock_guard lock(standardMutex());
        previous = std::exchange(standardInstance(), std::move(defaults));
    }
    // Whoever replaces the defaults may remove their folder next: writes
    // under way end first.
    if (previous)
        previous->flush();
}

std::optional<UserDefaults> UserDefaults::suite(std::string_view suiteName) {
    if (!validSuiteName(suiteName))
        return std::nullopt;
    return UserDefaults(preferencesDirectory() / (std::string(suiteName) + ".json"));
}

const fs::path& UserDefaults::file() const {
    return store_->file;
}

std::optional<PlistValue> UserDefaults::value(std::string_view key) const {
    std::lock_guard lock(store_->mutex);
    store_->loadIfNeeded();
    auto it = store_->values.find(std::string(key));
    if (it == store_->values.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    auto v = value(key);
    if (!v)
        return std::nullopt;
    if (auto s = v->getIf<std::string>())
        return *s;
    if (auto i = v->getIf<std::int64_t>())
        return std::to_string(*i);
    if (auto b = v->getIf<bool>())
        return *b ? "1" : "0";
    if (auto d = v->getIf<double>()) {
        std::ostringstream out;
        out.precision(17);
        out << *d;
        return out.str();
    }
    return std::nullopt;
}

bool UserDefaults::boolValue(std::string_view key) const {
    auto v = value(key);
    if (!v)
        return false;
    if (auto b = v->getIf<bool>())
        return *b;
    if (auto i = v->getIf<std::int64_t>())
        return *i != 0;
    if (auto d = v->getIf<double>())
        return *d != 0.0;
    if (auto s = v->getIf<std::string>()) {
        std::string lower;
        for (char c : *s)
            lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        if (lower == "yes" || lower == "true")
            return true;
        char* end = nullptr;
        long long n = std::strtoll(s->c_str(), &end, 10);
        return end != s->c_str() && n != 0;
    }
    return false;
}

void UserDefaults::set(std::string_view key, PlistValue value) {
    std::lock_guard lock(store_->mutex);
    store_->loadIfNeeded();
    // The same value again leaves the file as it is: a launch sets several values it already
    // holds, and each write waits for the disk.
    if (auto it = store_->values.find(std::string(key)); it != store_->values.end() && it->second == value && !store_->unwritten)
        return;
    store_->values.insert_or_assign(std::string(key), std::move(value));
    store_->write();
}

void UserDefaults::remove(std::string_view key) {
    std::lock_guard lock(store_->mutex);
    store_->loadIfNeeded();
    if (store_->values.erase(std::string(key)) == 0 && !store_->unwritten)
        return;
    store_->write();
}

void UserDefaults::removeAll() {
    std::lock_guard lock(store_->mutex);
    store_->loaded = true;
    store_->values.clear();
    store_->write();
}

PlistDictionary UserDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(store_->mutex);
    store_->loadIfNeeded();
    return store_->values;
}

bool UserDefaults::synchronize() {
    std::lock_guard lock(store_->mutex);
    store_->loadIfNeeded();
    return store_->write();
}

bool UserDefaults::flush() {
    // Writes hold the store's lock from change to file: taking it waits for them.
    std::lock_guard lock(store_->mutex);
    return !store_->unwritten || store_->write();
}

} // namespace core
