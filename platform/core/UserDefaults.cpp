#include "core/UserDefaults.hpp"

#include "core/AtomicFile.hpp"
#include "core/Bundle.hpp"
#include "core/FileLocations.hpp"
#include "core/Json.hpp"
#include "core/NotificationCenter.hpp"
#include "dispatch/DispatchQueue.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <mutex>
#include <utility>
#include <sstream>

namespace core {

namespace fs = std::filesystem;

struct UserDefaults::Store {
    ~Store();

    fs::path file;
    std::mutex mutex;
    bool loaded = false;
    // The last write failed: the file lacks changes.
    bool failed = false;
    // The file is there but could not be read (another user's, no permission):
    // it is left as it is, and changes live in memory only.
    bool leftAlone = false;
    // Changes made, and how many of them the file holds.
    std::uint64_t changes = 0;
    std::uint64_t written = 0;
    // A write is queued that has not yet taken its copy of the values.
    bool queued = false;
    PlistDictionary values;
    // Values this version cannot read (a type it does not know), written back
    // as they stand.
    std::map<std::string, Json, std::less<>> foreign;
    // Held from taking a copy of the values to its write's end, so the file takes
    // the copies in the order they were taken.
    std::mutex writing;

    // What the load found wrong goes to `notices`, to be told once the lock is free.
    void loadIfNeeded(std::vector<std::string>& notices);
    // Under `mutex`: a change to be written, by a write queued off the caller's thread.
    void changed(const std::shared_ptr<Store>& self);
    // Not under `mutex`: writes the latest values unless the file holds them already
    // (`always`: even then); true when the file holds every change made before the call.
    bool writeLatest(bool always = false);
    // Under `mutex`: true when the file is to be written.
    bool change(std::initializer_list<std::pair<std::string_view, std::optional<PlistValue>>> changes);
    void forget(std::string_view key) {
        if (auto it = foreign.find(key); it != foreign.end())
            foreign.erase(it);
    }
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

namespace {

std::mutex& noticesMutex() {
    static std::mutex m;
    return m;
}

std::vector<std::string>& noticeList() {
    static std::vector<std::string> notices;
    return notices;
}

// Called with no store locked: observers may use the defaults themselves.
void tell(const std::string& message) {
    {
        std::lock_guard lock(noticesMutex());
        auto& list = noticeList();
        // A run that meets damaged files over and over keeps the latest.
        if (list.size() >= 32)
            list.erase(list.begin());
        list.push_back(message);
    }
    NotificationCenter::defaultCenter().post(UserDefaults::kFileNoticeNotification, nullptr,
                                             UserInfo{{"message", message}});
}

// Runs `f` under the store's lock once its file is read; what the reading
// found is told after the lock is let go.
template <class F> auto withLoaded(UserDefaults::Store& store, F&& f) {
    struct Teller {
        std::vector<std::string> notices;
        ~Teller() {
            for (const auto& m : notices)
                tell(m);
        }
    } teller;
    std::lock_guard lock(store.mutex);
    store.loadIfNeeded(teller.notices);
    return f();
}

dispatch::DispatchQueue& writes() {
    // Never destroyed: a write queued at exit still finds it.
    static auto* queue = new dispatch::DispatchQueue("core.UserDefaults.write");
    return *queue;
}

} // namespace

void UserDefaults::Store::loadIfNeeded(std::vector<std::string>& notices) {
    if (loaded)
        return;
    auto tell = [&](std::string message) {
        std::cerr << "core: " << message << "\n";
        notices.push_back(std::move(message));
    };
    loaded = true;
    // Temporary files left by a writer that was killed are never the truth.
    // Recent ones may belong to a writer in another process that is still busy.
    removeTemporariesBeside(file, std::chrono::minutes(1));

    auto read = readWholeFile(file);
    if (!read) {
        // Replacing it would lose what it holds (a start as another user leaves one behind).
        leftAlone = true;
        failed = true;
        tell("user defaults file " + file.string() + " cannot be read (" + read.error().message() +
             "); it is left as it is, and settings changed in this run are not saved");
        return;
    }
    if (!*read)
        return;
    const std::string& text = **read;
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        return;
    // A value nested past the bound is damage too: walking it would take the stack.
    auto json = parseJson(text);
    if (!json || !json->is_object()) {
        // Kept for the person to look at or mend, never overwritten.
        const auto aside = keepAside(file, kKeptDamagedCopies);
        if (!aside) {
            leftAlone = true;
            failed = true;
            tell("user defaults file " + file.string() + " is damaged and cannot be moved aside (" + aside.error().message() +
                 "); it is left as it is, and settings changed in this run are not saved");
            return;
        }
        tell("user defaults file " + file.string() + " is damaged; it is kept as " + aside->string() +
             ", and settings start empty");
        return;
    }
    for (auto it = json->begin(); it != json->end(); ++it) {
        if (auto v = decodeValue(it.value()))
            values.emplace(it.key(), std::move(*v));
        else
            foreign.emplace(it.key(), std::move(it.value()));
    }
}

void UserDefaults::Store::changed(const std::shared_ptr<Store>& self) {
    ++changes;
    if (queued)
        return;
    queued = true;
    // Off the caller's thread: a write waits for the disk. Changes made before the
    // write takes its copy go with it, so a burst of them is one write.
    writes().async([self] {
        {
            std::lock_guard lock(self->mutex);
            self->queued = false;
        }
        self->writeLatest();
    });
}

bool UserDefaults::Store::writeLatest(bool always) {
    std::lock_guard order(writing);
    std::string text;
    std::uint64_t upTo = 0;
    {
        std::lock_guard lock(mutex);
        if (leftAlone) {
            failed = true;
            return false;
        }
        if (!always && written == changes && !failed)
            return true;
        upTo = changes;
        Json json = Json::object();
        for (const auto& [k, v] : foreign)
            json[k] = v;
        for (const auto& [k, v] : values)
            json[k] = encodeValue(v);
        // Compact: an indent a level makes a deeply nested value many times its size.
        text = json.dump(-1, ' ', false, Json::error_handler_t::replace);
        text += '\n';
    }
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    // Defaults hold tokens and identifiers: readable by their owner only.
    auto outcome = writeFileAtomically(file, text, 0600);
    if (!outcome)
        std::cerr << "core: cannot write user defaults " << file << ": " << outcome.error().message() << "\n";
    std::lock_guard lock(mutex);
    failed = !outcome;
    if (outcome)
        written = upTo;
    return outcome.has_value();
}

UserDefaults::Store::~Store() {
    // A queued write dropped at exit: what it would have written is written now.
    if (!leftAlone && (written != changes || failed))
        writeLatest();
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
    return withLoaded(*store_, [&]() -> std::optional<PlistValue> {
        auto it = store_->values.find(std::string(key));
        if (it == store_->values.end())
            return std::nullopt;
        return it->second;
    });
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
    setValues({{key, std::move(value)}});
}

void UserDefaults::setValues(std::initializer_list<std::pair<std::string_view, std::optional<PlistValue>>> changes) {
    withLoaded(*store_, [&] {
        if (store_->change(changes))
            store_->changed(store_);
    });
}

bool UserDefaults::Store::change(std::initializer_list<std::pair<std::string_view, std::optional<PlistValue>>> changes) {
    bool changed = false;
    for (const auto& [key, value] : changes) {
        const std::string name(key);
        if (foreign.contains(name)) {
            forget(name);
            changed = true;
        }
        auto it = values.find(name);
        if (!value) {
            if (it != values.end()) {
                values.erase(it);
                changed = true;
            }
        } else if (it == values.end() || it->second != *value) {
            values.insert_or_assign(name, *value);
            changed = true;
        }
    }
    // The same values again leave the file as it is: a launch sets several values it already
    // holds, and each write waits for the disk. One that failed is tried again.
    return changed || failed;
}

void UserDefaults::remove(std::string_view key) {
    setValues({{key, std::nullopt}});
}

void UserDefaults::removeAll() {
    withLoaded(*store_, [&] {
        store_->values.clear();
        store_->foreign.clear();
        store_->changed(store_);
    });
}

std::vector<std::string> UserDefaults::fileNotices() {
    std::lock_guard lock(noticesMutex());
    return noticeList();
}

PlistDictionary UserDefaults::dictionaryRepresentation() const {
    return withLoaded(*store_, [&] { return store_->values; });
}

bool UserDefaults::synchronize() {
    withLoaded(*store_, [] {});
    return store_->writeLatest(true);
}

bool UserDefaults::flush() {
    // A write under way ends first (it holds `writing`); what it left out is written here.
    return store_->writeLatest();
}

bool UserDefaults::flushAll() {
    std::vector<std::shared_ptr<Store>> stores;
    {
        std::lock_guard lock(registryMutex());
        for (const auto& [file, weak] : registry())
            if (auto store = weak.lock())
                stores.push_back(std::move(store));
    }
    bool all = true;
    for (const auto& store : stores)
        all = store->writeLatest() && all;
    return all;
}

dispatch::DispatchQueue& UserDefaults::writeQueue() {
    return writes();
}

} // namespace core
