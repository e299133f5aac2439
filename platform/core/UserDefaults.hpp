#pragma once

#include "core/Plist.hpp"

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dispatch {
class DispatchQueue;
}

namespace core {

// Typed property-list values kept in one file per domain. Every change is
// written soon after, on writeQueue() rather than the caller's thread, atomically
// (temporary file, fsync, rename, fsync of the directory), so a process killed
// mid-write leaves the previous file whole; changes made while a write waits go
// in it, the latest values winning, and flush() writes whatever is still to be
// written. The file is written compact.
// The file is read on first use. What cannot be read is never overwritten: a
// value of a type this version does not know is written back as it stands; a
// damaged file (not JSON, cut short, nested deeper than parseJson takes) is moved
// aside to "<name>.unreadable-<UTC time>", the newest kKeptDamagedCopies of
// those kept, and the store starts empty; a file that is
// there but cannot be read (another user's, no permission) is left alone and
// changes stay in memory. Each of these is logged and posted as a
// kFileNoticeNotification. Instances over the same file share one store; all
// calls are safe from any thread.
class UserDefaults {
public:
    // The application's domain: the main bundle's identifier (else the
    // application name), in preferencesDirectory().
    static UserDefaults standard();
    // Replaces the standard defaults (tests point them at a temporary file);
    // nothing makes the next standard() open the application's domain again.
    // The defaults replaced are flushed first.
    static void setStandard(std::optional<UserDefaults> defaults);
    static void resetStandard() { setStandard(std::nullopt); }
    // A named suite beside the standard domain; nothing for a name that is
    // empty, "." or "..", or holds "/" or a NUL.
    static std::optional<UserDefaults> suite(std::string_view suiteName);
    // The store kept in the given file.
    explicit UserDefaults(const std::filesystem::path& file);

    const std::filesystem::path& file() const;

    std::optional<PlistValue> value(std::string_view key) const;
    // Strict typed reads (see plistCast): nothing when absent or of another
    // type; a stored "5" is no integer.
    template <class T> std::optional<T> get(std::string_view key) const {
        auto v = value(key);
        if (!v)
            return std::nullopt;
        return plistCast<T>(*v);
    }
    std::optional<std::int64_t> integer(std::string_view key) const { return get<std::int64_t>(key); }
    std::optional<double> doubleValue(std::string_view key) const { return get<double>(key); }
    std::optional<float> floatValue(std::string_view key) const { return get<float>(key); }
    std::optional<Data> data(std::string_view key) const { return get<Data>(key); }
    std::optional<Date> date(std::string_view key) const { return get<Date>(key); }
    std::optional<PlistArray> array(std::string_view key) const { return get<PlistArray>(key); }
    std::optional<PlistDictionary> dictionary(std::string_view key) const {
        return get<PlistDictionary>(key);
    }
    // The platform's string reading: a string, or a number in decimal form.
    std::optional<std::string> string(std::string_view key) const;
    // The platform's Boolean reading: false when absent; a number is true when
    // it is not zero; a string is true for "YES", "true" or a non-zero number
    // (any case).
    bool boolValue(std::string_view key) const;

    void set(std::string_view key, PlistValue value);
    // Changes several keys in one write, so the file holds all of them or
    // none; nothing removes a key.
    void setValues(std::initializer_list<std::pair<std::string_view, std::optional<PlistValue>>> changes);
    // Nothing removes the key.
    template <class T> void set(std::string_view key, const std::optional<T>& value) {
        if (value)
            set(key, PlistValue(*value));
        else
            remove(key);
    }
    void remove(std::string_view key);
    void removeAll();
    PlistDictionary dictionaryRepresentation() const;

    // How many copies of damaged files are kept beside each file.
    static constexpr std::size_t kKeptDamagedCopies = 5;

    // Writes the current values again, on the caller's thread; false when the
    // file could not be written (changes are written anyway, this reports the
    // outcome).
    bool synchronize();
    // Waits for a write under way on this store and writes, on the caller's
    // thread, what is still to be written (queued, or left out by a failed
    // write); true when the file holds every change made before the call.
    // Owners call it before the file's folder goes and before the process ends.
    bool flush();
    // flush() for every store open in the process; the application's last act
    // before it exits.
    static bool flushAll();
    // The serial queue every store writes on.
    static dispatch::DispatchQueue& writeQueue();

    // Posted, on the thread that read the file, when a defaults file could not
    // be read, with userInfo {"message": what happened and where the file is}.
    static constexpr std::string_view kFileNoticeNotification = "UserDefaultsFileNotice";
    // Every such message of this run, oldest first.
    static std::vector<std::string> fileNotices();

    struct Store; // opaque; shared by instances over one file

private:
    std::shared_ptr<Store> store_;
};

} // namespace core
