#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"

#include "QuorUtils/Persistence/UserDefaults.hpp"
#include "core/AtomicFile.hpp"
#include "core/Date.hpp"
#include "core/NotificationCenter.hpp"
#include "dispatch/DispatchQueue.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <utility>

#include <unistd.h>

namespace QuorAITrainedFlow {

namespace {

// Made once on first use, also when first used from two threads at a time.
std::unique_ptr<AITrainedFlowKeeper>& instance() {
    static std::unique_ptr<AITrainedFlowKeeper> keeper = std::make_unique<AITrainedFlowKeeper>();
    return keeper;
}

// Files are written off the main thread: a long history takes longer than a frame to write.
const dispatch::DispatchQueue& writer() {
    static const dispatch::DispatchQueue queue("QuorAITrainedFlow.store");
    return queue;
}

// Whether the key's file may be written: its folder is there, and a file
// already there could be read (another user's is not replaced unseen).
bool writable(const std::filesystem::path& file) {
    if (::access(file.c_str(), R_OK) != 0 && errno != ENOENT && errno != ENOTDIR) {
        std::cerr << "QuorAITrainedFlow: " << file << " cannot be read (" << std::strerror(errno)
                  << "); it is left as it is\n";
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec || ::access(file.parent_path().c_str(), W_OK) != 0) {
        std::cerr << "QuorAITrainedFlow: cannot write " << file << ": "
                  << (ec ? ec.message() : std::string(std::strerror(errno))) << "\n";
        return false;
    }
    return true;
}

// True once the file holds the text; the user-defaults key an older version
// kept it under goes then, so settings no longer carry the lists.
bool writeStored(AITrainedFlowKeeper::Keys key, const std::filesystem::path& file, std::string_view text) {
    // Records hold the person's job ids and picture addresses: theirs alone.
    if (auto written = core::writeFileAtomically(file, text, 0600); !written) {
        std::cerr << "QuorAITrainedFlow: cannot write " << file << ": " << written.error().message() << "\n";
        return false;
    }
    if (QuorUtils::UserDefaults::value(key))
        QuorUtils::UserDefaults::remove(key);
    return true;
}

// Bytes the JSON takes once written, or a few more: sizing a record this way
// costs far less than writing it out.
std::size_t sizeOf(const core::Json& json) {
    switch (json.type()) {
    case core::Json::value_t::object: {
        std::size_t n = 2;
        for (auto it = json.begin(); it != json.end(); ++it)
            n += it.key().size() + 4 + sizeOf(it.value());
        return n;
    }
    case core::Json::value_t::array: {
        std::size_t n = 2;
        for (const auto& item : json)
            n += 1 + sizeOf(item);
        return n;
    }
    case core::Json::value_t::string: {
        const auto& text = json.get_ref<const std::string&>();
        std::size_t n = text.size() + 2;
        for (unsigned char c : text)
            n += c == '"' || c == '\\' ? 1 : c < 0x20 ? 5 : 0;
        return n;
    }
    default: return 24;
    }
}

// Stored bytes that are JSON, parsed; nothing for anything else.
std::shared_ptr<const core::Json> parsed(const std::optional<core::Data>& bytes) {
    if (!bytes)
        return nullptr;
    auto json = core::parseJson(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    return json ? std::make_shared<const core::Json>(std::move(*json)) : nullptr;
}

template <class T> std::optional<T> decodeStored(const core::Json* json) {
    if (!json)
        return std::nullopt;
    auto decoded = core::JSONDecoder::shared().decode<std::optional<T>>(*json);
    if (!decoded)
        return std::nullopt;
    return std::move(*decoded);
}

struct StoredList {
    std::optional<AIVestiroResultList> records;
    // Records this version cannot read (an unknown state, a changed field),
    // kept as they were stored.
    std::vector<core::Json> unreadable;
    // Records left out by the bounds.
    std::size_t trimmed = 0;
};

bool finished(const core::Json& record) {
    const auto state = record.find("state");
    return state != record.end() && state->is_object() &&
           (state->contains("endSuccess") || state->contains("endFailed"));
}

// Which records of a stored list stay within the bounds: a record too large
// is never kept, then the oldest finished records go (the list grows at its
// end) until the rest fit. Jobs still running are always kept, so their
// results have a place.
std::vector<bool> withinBounds(const core::Json::array_t& items) {
    std::vector<bool> keep(items.size(), true);
    std::vector<std::size_t> sizes(items.size());
    std::size_t count = 0, total = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        sizes[i] = sizeOf(items[i]);
        keep[i] = sizes[i] <= AITrainedFlowKeeper::kMaximumRecordBytes;
        if (keep[i])
            ++count, total += sizes[i];
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (count <= AITrainedFlowKeeper::kMaximumRecords && total <= AITrainedFlowKeeper::kMaximumListBytes)
            break;
        if (keep[i] && finished(items[i])) {
            keep[i] = false;
            --count, total -= sizes[i];
        }
    }
    return keep;
}

// The kept items; how many went.
std::size_t keepOnly(core::Json::array_t& items, const std::vector<bool>& keep) {
    std::size_t i = 0;
    const auto before = items.size();
    std::erase_if(items, [&](const core::Json&) { return !keep[i++]; });
    return before - items.size();
}

// One unreadable record costs only itself: the list stays with the others.
StoredList readList(const core::Json* json) {
    if (!json || !json->is_array())
        return {};
    StoredList stored;
    const auto& items = json->get_ref<const core::Json::array_t&>();
    const auto keep = withinBounds(items);
    stored.records.emplace();
    const auto& decoder = core::JSONDecoder::shared();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!keep[i]) {
            ++stored.trimmed;
            continue;
        }
        auto record = decoder.decode<AIVestiroResultRef>(items[i]);
        if (record && *record)
            stored.records->push_back(std::move(*record));
        else
            stored.unreadable.push_back(items[i]);
    }
    return stored;
}

} // namespace

std::string_view rawValue(AITrainedFlowKeeper::Keys key) {
    switch (key) {
    case AITrainedFlowKeeper::Keys::vestiroAIProfile: return "vestiroAIProfile";
    case AITrainedFlowKeeper::Keys::avatarResults: return "avatarResults";
    case AITrainedFlowKeeper::Keys::animateDiffResults: return "animateDiffResults";
    }
    return {};
}

AITrainedFlowKeeper& AITrainedFlowKeeper::shared() { return *instance(); }

void AITrainedFlowKeeper::resetShared() { instance() = std::make_unique<AITrainedFlowKeeper>(); }

std::filesystem::path AITrainedFlowKeeper::fileFor(Keys key) {
    // Beside the settings, in a folder of its own: a setting changed elsewhere never rewrites the lists.
    const auto defaults = core::UserDefaults::standard().file();
    return defaults.parent_path() / (defaults.stem().string() + ".avatar-jobs") / (std::string(rawValue(key)) + ".json");
}

std::optional<core::Data> AITrainedFlowKeeper::storedData(Keys key) {
    waitForWrites();
    const auto file = fileFor(key);
    auto read = core::readWholeFile(file);
    if (!read) {
        std::cerr << "QuorAITrainedFlow: cannot read " << file << ": " << read.error().message() << "\n";
        return std::nullopt;
    }
    if (*read)
        return core::dataFromString(**read);
    // Kept in the user defaults by an older version: moved to the file once,
    // and read from there for as long as the file cannot be written.
    auto old = QuorUtils::UserDefaults::data(key);
    if (old && writable(file))
        writeStored(key, file, std::string_view(reinterpret_cast<const char*>(old->data()), old->size()));
    return old;
}

void AITrainedFlowKeeper::waitForWrites() {
    writer().sync([] {});
}

AITrainedFlowKeeper::AITrainedFlowKeeper() {
    stored(Keys::vestiroAIProfile) = parsed(storedData(Keys::vestiroAIProfile));
    vestiroAIProfile_ = decodeStored<VestiroAIProfile>(stored(Keys::vestiroAIProfile).get());
    for (auto key : {Keys::avatarResults, Keys::animateDiffResults}) {
        stored(key) = parsed(storedData(key));
        const auto trimmed = reload(key);
        // Once: what is stored within the bounds, for the next start to read no more than that.
        if (trimmed) {
            std::cerr << "QuorAITrainedFlow: " << trimmed << " stored " << rawValue(key)
                      << " records past the limits left out\n";
            // Nobody may hear of it yet: an observer would ask for the store being made.
            saveList(key == Keys::avatarResults ? avatarResults : animateDiffResults, key, false);
        }
    }
}

std::shared_ptr<const core::Json>& AITrainedFlowKeeper::stored(Keys key) {
    return stored_[static_cast<std::size_t>(key)];
}

std::vector<core::Json>& AITrainedFlowKeeper::unreadableRecords(Keys key) {
    return key == Keys::animateDiffResults ? unreadableVideoRecords_ : unreadableAvatarRecords_;
}

std::size_t AITrainedFlowKeeper::reload(Keys key) {
    auto list = readList(stored(key).get());
    if (key == Keys::avatarResults)
        avatarResults = std::move(list.records);
    else if (key == Keys::animateDiffResults)
        animateDiffResults = std::move(list.records);
    else
        return 0;
    unreadableRecords(key) = std::move(list.unreadable);
    return list.trimmed;
}

bool AITrainedFlowKeeper::setVestiroAIProfile(std::optional<VestiroAIProfile> profile) {
    vestiroAIProfile_ = std::move(profile);
    return saveProfile(vestiroAIProfile_, Keys::vestiroAIProfile);
}

std::optional<AIVestiroResultList> AITrainedFlowKeeper::loadResults(Keys key) const {
    return readList(parsed(storedData(key)).get()).records;
}

std::optional<VestiroAIProfile> AITrainedFlowKeeper::loadProfile(Keys key) const {
    return decodeStored<VestiroAIProfile>(parsed(storedData(key)).get());
}

bool AITrainedFlowKeeper::write(core::Json json, Keys key) {
    const auto file = fileFor(key);
    if (!writable(file))
        return false;
    auto value = std::make_shared<const core::Json>(std::move(json));
    auto previous = std::exchange(stored(key), value);
    writer().async([value, previous, file, key, alive = std::weak_ptr<bool>(alive_), self = this] {
        if (writeStored(key, file, core::JSONEncoder().dump(*value)))
            return;
        dispatch::DispatchQueue::main().async([value, previous, key, alive, self] {
            if (alive.expired())
                return;
            // Memory tells what the disk holds, unless a later save changed it again.
            if (self->stored(key) != value)
                return;
            self->stored(key) = previous;
            if (key == Keys::vestiroAIProfile)
                self->vestiroAIProfile_ = decodeStored<VestiroAIProfile>(previous.get());
            else
                self->reload(key);
        });
    });
    return true;
}

bool AITrainedFlowKeeper::saveResults(const std::optional<AIVestiroResultList>& results, Keys key) {
    return saveList(results, key, true);
}

bool AITrainedFlowKeeper::saveList(const std::optional<AIVestiroResultList>& results, Keys key, bool announce) {
    core::JSONEncoder encoder;
    auto json = encoder.encodeToJson(results);
    if (json && key != Keys::vestiroAIProfile) {
        auto& kept = unreadableRecords(key);
        if (!kept.empty() && json->is_null())
            *json = core::Json::array();
        for (const auto& record : kept)
            json->push_back(record);
        if (json->is_array() && results) {
            auto& items = json->get_ref<core::Json::array_t&>();
            const auto keep = withinBounds(items);
            if (const auto trimmed = keepOnly(items, keep)) {
                std::cerr << "QuorAITrainedFlow: " << trimmed << " " << rawValue(key)
                          << " records past the limits not stored\n";
                // Nor kept in memory, where the next save would find them again.
                auto& list = key == Keys::avatarResults ? avatarResults : animateDiffResults;
                std::vector<AIVestiroResult*> gone;
                for (std::size_t i = 0; i < results->size(); ++i)
                    if (!keep[i])
                        gone.push_back((*results)[i].get());
                if (list)
                    std::erase_if(*list, [&](const AIVestiroResultRef& r) { return std::ranges::find(gone, r.get()) != gone.end(); });
                std::vector<core::Json> readable;
                for (std::size_t i = 0; i < kept.size(); ++i)
                    if (keep[results->size() + i])
                        readable.push_back(std::move(kept[i]));
                kept = std::move(readable);
            }
        }
    }
    if (json && write(std::move(*json), key)) {
        if (announce)
            core::NotificationCenter::defaultCenter().post(kResultsSavedNotification);
        return true;
    }
    // The list in memory tells what the disk holds.
    reload(key);
    return false;
}

bool AITrainedFlowKeeper::saveProfile(const std::optional<VestiroAIProfile>& profile, Keys key) {
    auto json = core::JSONEncoder().encodeToJson(profile);
    if (json && write(std::move(*json), key))
        return true;
    if (key == Keys::vestiroAIProfile)
        vestiroAIProfile_ = decodeStored<VestiroAIProfile>(stored(key).get());
    return false;
}

void AITrainedFlowKeeper::expireProfileIfNeeded() {
    if (!vestiroAIProfile_ || !vestiroAIProfile_->creationDate)
        return;
    // Whole calendar days: 12 days and 23 hours still count as 12, and a
    // daylight-saving change neither hastens nor delays the expiry.
    const auto days = core::calendarDaysBetween(core::Date(*vestiroAIProfile_->creationDate), core::Date::now());
    if (days && *days > 12)
        setVestiroAIProfile(std::nullopt);
}

bool AITrainedFlowKeeper::isVideoPath(const std::optional<std::string>& path) {
    return path && (*path == "animateDiff" || *path == "aiMixVideo");
}

std::optional<AIVestiroResultList>& AITrainedFlowKeeper::resultsFor(const std::optional<std::string>& path) {
    return isVideoPath(path) ? animateDiffResults : avatarResults;
}

AITrainedFlowKeeper::Keys AITrainedFlowKeeper::keyFor(const std::optional<std::string>& path) {
    return isVideoPath(path) ? Keys::animateDiffResults : Keys::avatarResults;
}

} // namespace QuorAITrainedFlow
