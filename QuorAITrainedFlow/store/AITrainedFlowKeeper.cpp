#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"

#include "QuorUtils/Persistence/UserDefaults.hpp"
#include "core/AtomicFile.hpp"
#include "core/Date.hpp"
#include "core/NotificationCenter.hpp"
#include "core/UserDefaults.hpp"
#include "dispatch/DispatchQueue.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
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

std::string_view describe(AITrainedFlowKeeper::Keys key) {
    return key == AITrainedFlowKeeper::Keys::vestiroAIProfile ? "avatar profile file" : "avatar job list";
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
// end) until the rest fit. Only when finished ones are not enough do the
// oldest of the others go (jobs left running or in a state this version does
// not know): the newest jobs, the ones that may still bring results, stay.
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
    for (const bool onlyFinished : {true, false}) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (count <= AITrainedFlowKeeper::kMaximumRecords && total <= AITrainedFlowKeeper::kMaximumListBytes)
                return keep;
            if (keep[i] && (!onlyFinished || finished(items[i]))) {
                keep[i] = false;
                --count, total -= sizes[i];
            }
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

struct AITrainedFlowKeeper::Disk {
    std::array<std::filesystem::path, 3> files;
    // The latest value saved under each key, and whether its file lacks it.
    std::array<std::shared_ptr<const core::Json>, 3> latest;
    std::array<bool, 3> unwritten{};
    // A damaged file that could not be moved aside: never replaced in this run.
    std::array<bool, 3> leftAlone{};

    // Writes each key whose file lacks its latest value; true when none is left.
    bool writeOut() {
        bool all = true;
        for (std::size_t k = 0; k < 3; ++k) {
            if (!unwritten[k])
                continue;
            const auto key = static_cast<Keys>(k);
            if (leftAlone[k])
                std::cerr << "QuorAITrainedFlow: " << files[k] << " is damaged and was left as it is; not written\n";
            else if (writable(files[k]) && writeStored(key, files[k], core::JSONEncoder().dump(*latest[k])))
                unwritten[k] = false;
            all = all && !unwritten[k];
        }
        return all;
    }

    // The value stored under the key. Bytes that are not JSON, or not of the
    // key's shape (a list, an object for the profile, or null), are moved
    // aside under a name that says so and read as nothing; `notices` tells
    // where they went.
    std::shared_ptr<const core::Json> read(Keys key, std::vector<std::string>& notices) {
        const auto k = static_cast<std::size_t>(key);
        const auto bytes = storedData(key);
        if (!bytes)
            return nullptr;
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
            return nullptr;
        auto json = parsed(bytes);
        const bool shaped = json && (json->is_null() || (key == Keys::vestiroAIProfile ? json->is_object() : json->is_array()));
        if (shaped)
            return json;
        const auto& file = files[k];
        auto tell = [&](std::string message) {
            std::cerr << "QuorAITrainedFlow: " << message << "\n";
            notices.push_back(std::move(message));
        };
        // Kept for the person to look at or mend, never overwritten; as many copies as of the settings file.
        const auto aside = core::keepAside(file, core::UserDefaults::kKeptDamagedCopies);
        if (!aside) {
            leftAlone[k] = true;
            tell(std::string(describe(key)) + " " + file.string() + " is damaged and cannot be moved aside (" +
                 aside.error().message() + "); it is left as it is, and changes made in this run are not saved");
            return nullptr;
        }
        tell(std::string(describe(key)) + " " + file.string() + " is damaged; it is kept as " + aside->string() +
             (key == Keys::vestiroAIProfile ? ", and the profile starts empty" : ", and the list starts empty"));
        return nullptr;
    }
};

struct AITrainedFlowKeeper::Loading {
    std::array<StoredList, 3> lists;
    std::vector<std::string> notices;
};

namespace {

// What a save coded on the store's thread: the JSON (nothing when JSON cannot
// hold the value), which records the bounds kept (the list's, then the
// unreadable ones), and whether the file holds it.
struct Coded {
    std::shared_ptr<const core::Json> json;
    std::vector<bool> keep;
    std::size_t trimmed = 0;
    // What the key held before, for memory to be read back from when coding failed.
    std::shared_ptr<const core::Json> previous;
    bool stored = false;
};

// Codes and writes on the store's thread, then tells `after` on the main queue.
void storeOnDisk(const std::shared_ptr<AITrainedFlowKeeper::Disk>& disk, AITrainedFlowKeeper::Keys key,
                 std::function<std::optional<core::Json>(std::vector<bool>&)> code, std::function<void(const Coded&)> after) {
    writer().async([disk, key, code = std::move(code), after = std::move(after)] {
        const auto k = static_cast<std::size_t>(key);
        auto coded = std::make_shared<Coded>();
        auto json = code(coded->keep);
        coded->trimmed = static_cast<std::size_t>(std::ranges::count(coded->keep, false));
        if (json) {
            coded->json = std::make_shared<const core::Json>(std::move(*json));
            disk->latest[k] = coded->json;
            disk->unwritten[k] = true;
        } else {
            coded->previous = disk->latest[k];
        }
        // Earlier saves of any key that could not be written go with this one.
        disk->writeOut();
        coded->stored = json && !disk->unwritten[k];
        dispatch::DispatchQueue::main().async([coded, after] { after(*coded); });
    });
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

void AITrainedFlowKeeper::resetShared() {
    instance() = std::make_unique<AITrainedFlowKeeper>();
    instance()->waitUntilLoaded();
}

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

bool AITrainedFlowKeeper::flush() {
    auto& keeper = shared();
    keeper.waitUntilLoaded();
    return writer().sync([disk = keeper.disk_] { return disk->writeOut(); });
}

AITrainedFlowKeeper::AITrainedFlowKeeper() : loading_(std::make_shared<Loading>()), disk_(std::make_shared<Disk>()) {
    for (auto key : {Keys::vestiroAIProfile, Keys::avatarResults, Keys::animateDiffResults})
        disk_->files[static_cast<std::size_t>(key)] = fileFor(key);
    // A small object, wanted by the first screens at once.
    const auto profile = disk_->read(Keys::vestiroAIProfile, loading_->notices);
    disk_->latest[0] = profile;
    vestiroAIProfile_ = decodeStored<VestiroAIProfile>(profile.get());
    // The lists may be long: read and decoded away from the main thread.
    writer().async([disk = disk_, loading = loading_, alive = std::weak_ptr<bool>(alive_), self = this] {
        for (auto key : {Keys::avatarResults, Keys::animateDiffResults}) {
            const auto k = static_cast<std::size_t>(key);
            disk->latest[k] = disk->read(key, loading->notices);
            loading->lists[k] = readList(disk->latest[k].get());
        }
        dispatch::DispatchQueue::main().async([alive, self] {
            if (!alive.expired())
                self->install();
        });
    });
}

AITrainedFlowKeeper::~AITrainedFlowKeeper() = default;

void AITrainedFlowKeeper::waitUntilLoaded() {
    if (loaded_)
        return;
    waitForWrites();
    install();
}

void AITrainedFlowKeeper::whenLoaded(std::function<void()> then) {
    if (loaded_)
        then();
    else
        waiting_.push_back(std::move(then));
}

// The lists as read, with what was put in memory meanwhile: a job of both
// takes the one in memory, a job only in memory goes after the stored ones.
void AITrainedFlowKeeper::install() {
    if (loaded_)
        return;
    loaded_ = true;
    for (auto key : {Keys::avatarResults, Keys::animateDiffResults}) {
        const auto k = static_cast<std::size_t>(key);
        auto& stored = loading_->lists[k];
        auto meanwhile = std::move(listOf(key));
        listOf(key) = std::move(stored.records);
        unreadableRecords(key) = std::move(stored.unreadable);
        auto& list = listOf(key);
        if (meanwhile && !list)
            list.emplace();
        for (auto& record : meanwhile.value_or(AIVestiroResultList{})) {
            auto same = std::ranges::find_if(*list, [&](const AIVestiroResultRef& r) { return r && record && isSameJob(*r, *record); });
            if (same != list->end())
                *same = std::move(record);
            else
                list->push_back(std::move(record));
        }
        if (stored.trimmed)
            std::cerr << "QuorAITrainedFlow: " << stored.trimmed << " stored " << rawValue(key)
                      << " records past the limits left out\n";
        // Once: what is stored within the bounds, for the next start to read no more than that.
        if (savedEarly_[k] || stored.trimmed) {
            auto told = std::exchange(early_[k], {});
            saveList(list, key, savedEarly_[k], [told = std::move(told)](bool ok) {
                for (const auto& done : told)
                    if (done)
                        done(ok);
            });
        }
    }
    // Told as the settings file's damage is.
    for (const auto& message : loading_->notices)
        core::NotificationCenter::defaultCenter().post(core::UserDefaults::kFileNoticeNotification, nullptr,
                                                       core::UserInfo{{"message", message}});
    loading_.reset();
    auto waiting = std::exchange(waiting_, {});
    for (auto& then : waiting)
        then();
}

std::optional<AIVestiroResultList>& AITrainedFlowKeeper::listOf(Keys key) {
    return key == Keys::animateDiffResults ? animateDiffResults : avatarResults;
}

std::vector<core::Json>& AITrainedFlowKeeper::unreadableRecords(Keys key) {
    return key == Keys::animateDiffResults ? unreadableVideoRecords_ : unreadableAvatarRecords_;
}

void AITrainedFlowKeeper::reload(Keys key, const core::Json* json) {
    auto list = readList(json);
    listOf(key) = std::move(list.records);
    unreadableRecords(key) = std::move(list.unreadable);
}

void AITrainedFlowKeeper::setVestiroAIProfile(std::optional<VestiroAIProfile> profile, SaveCompletion done) {
    vestiroAIProfile_ = std::move(profile);
    saveProfile(vestiroAIProfile_, Keys::vestiroAIProfile, std::move(done));
}

std::optional<AIVestiroResultList> AITrainedFlowKeeper::loadResults(Keys key) const {
    return readList(parsed(storedData(key)).get()).records;
}

std::optional<VestiroAIProfile> AITrainedFlowKeeper::loadProfile(Keys key) const {
    return decodeStored<VestiroAIProfile>(parsed(storedData(key)).get());
}

void AITrainedFlowKeeper::saveResults(const std::optional<AIVestiroResultList>& results, Keys key, SaveCompletion done) {
    saveList(results, key, true, std::move(done));
}

void AITrainedFlowKeeper::saveList(const std::optional<AIVestiroResultList>& results, Keys key, bool announce,
                                   SaveCompletion done) {
    const auto k = static_cast<std::size_t>(key);
    const bool isList = key != Keys::vestiroAIProfile;
    if (!loaded_ && isList) {
        // Written with the stored records once they are read.
        if (&results != &listOf(key))
            listOf(key) = results;
        savedEarly_[k] = true;
        early_[k].push_back(std::move(done));
        return;
    }
    // Copies for the store's thread: the records stay the main thread's.
    std::optional<AIVestiroResultList> copy;
    std::vector<const AIVestiroResult*> originals;
    if (results) {
        copy.emplace();
        copy->reserve(results->size());
        for (const auto& r : *results) {
            copy->push_back(r ? std::make_shared<AIVestiroResult>(*r) : nullptr);
            originals.push_back(r.get());
        }
    }
    auto code = [copy = std::move(copy), unreadable = isList ? unreadableRecords(key) : std::vector<core::Json>{}](
                    std::vector<bool>& keep) -> std::optional<core::Json> {
        auto json = core::JSONEncoder().encodeToJson(copy);
        if (!json)
            return std::nullopt;
        if (!unreadable.empty() && json->is_null())
            *json = core::Json::array();
        for (const auto& record : unreadable)
            json->push_back(record);
        if (json->is_array() && copy) {
            auto& items = json->get_ref<core::Json::array_t&>();
            keep = withinBounds(items);
            keepOnly(items, keep);
        }
        return std::move(*json);
    };
    auto after = [key, announce, done = std::move(done), originals = std::move(originals), alive = std::weak_ptr<bool>(alive_),
                  self = this](const Coded& coded) {
        if (!alive.expired() && key != Keys::vestiroAIProfile) {
            if (!coded.json) {
                // JSON cannot hold it: memory tells what was last saved.
                self->reload(key, coded.previous.get());
            } else if (coded.trimmed) {
                std::cerr << "QuorAITrainedFlow: " << coded.trimmed << " " << rawValue(key)
                          << " records past the limits not stored\n";
                // Nor kept in memory, where the next save would find them again.
                std::vector<const AIVestiroResult*> gone;
                for (std::size_t i = 0; i < originals.size(); ++i)
                    if (!coded.keep[i])
                        gone.push_back(originals[i]);
                if (auto& list = self->listOf(key))
                    std::erase_if(*list, [&](const AIVestiroResultRef& r) { return std::ranges::find(gone, r.get()) != gone.end(); });
                auto& kept = self->unreadableRecords(key);
                std::vector<core::Json> readable;
                for (std::size_t i = 0; i < kept.size() && originals.size() + i < coded.keep.size(); ++i)
                    if (coded.keep[originals.size() + i])
                        readable.push_back(std::move(kept[i]));
                kept = std::move(readable);
            }
            if (coded.stored && announce)
                core::NotificationCenter::defaultCenter().post(kResultsSavedNotification);
        }
        if (done)
            done(coded.stored);
    };
    storeOnDisk(disk_, key, std::move(code), std::move(after));
}

void AITrainedFlowKeeper::saveProfile(const std::optional<VestiroAIProfile>& profile, Keys key, SaveCompletion done) {
    auto code = [profile](std::vector<bool>&) -> std::optional<core::Json> {
        auto json = core::JSONEncoder().encodeToJson(profile);
        return json ? std::optional<core::Json>(std::move(*json)) : std::nullopt;
    };
    auto after = [key, done = std::move(done), alive = std::weak_ptr<bool>(alive_), self = this](const Coded& coded) {
        if (!alive.expired() && !coded.json && key == Keys::vestiroAIProfile)
            self->vestiroAIProfile_ = decodeStored<VestiroAIProfile>(coded.previous.get());
        if (done)
            done(coded.stored);
    };
    storeOnDisk(disk_, key, std::move(code), std::move(after));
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
