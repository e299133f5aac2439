/*
 * Presents a folder of pictures and videos as a photo library with authorization, albums, change
 * notices and writes. A scan turns files into records, the stored read-write status narrows them
 * to what the caller may see, and a query filters, sorts and caps the rest. Writes run the other
 * way: a change block collects requests, which then become files and index entries, followed by a
 * rescan that tells observers. The folder, cache, last scan and observers share one non-recursive
 * mutex that the scan takes itself, so code holding it must not start a scan. Identifiers are
 * hashes of relative paths, which lets a placeholder name a file before it is written.
 */
#include "photos/PhotoLibrary.hpp"

#include "core/AtomicFile.hpp"
#include "core/Date.hpp"
#include "core/UserDefaults.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "dispatch/RunLoop.hpp"
#include "gfx/Codec.hpp"
#include "media/VideoAsset.hpp"
#include "photos/detail/Exif.hpp"
#include "photos/detail/Library.hpp"
#include "photos/detail/Watcher.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <utility>
#include <set>
#include <sys/stat.h>
#include <unordered_set>

namespace photos {

using detail::Query;
using detail::Record;
using detail::Snapshot;
namespace fs = std::filesystem;

namespace {

// The leading dot makes hidden() reject the name, so the scan passes over the library's own index.
constexpr const char* kIndexName = ".pictora-library.json";
// Both authorization keys hold the numeric value of an AuthorizationStatus; storedStatus() checks
// the range when reading.
constexpr const char* kReadWriteKey = "photos.authorization.readWrite";
constexpr const char* kAddOnlyKey = "photos.authorization.addOnly";
constexpr const char* kSelectionKey = "photos.limitedSelection";
// How much of a picture is read at first: 262144 bytes. readRecord() reads the whole file when the
// header turns out to be longer.
constexpr std::size_t kHeadBytes = 256 * 1024;

// Guards the two hooks below. Callers copy a hook under this lock and run the copy after releasing
// it, so a hook may itself install another.
std::mutex hooksMutex;
PhotoLibrary::AuthorizationPrompt authorizationPrompt;
PhotoLibrary::LimitedLibraryPicker limitedLibraryPicker;

std::string lower(std::string s) {
    // The cast to unsigned char matters: std::tolower() is undefined for negative values, which
    // bytes above 127 can be where char is signed.
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool isVideoExtension(const std::string& ext) {
    // Entries carry the dot because path::extension() returns it: "CLIP.MOV" yields ".MOV", which
    // lower() turns into ".mov".
    static const std::set<std::string> kinds = {".mp4", ".mov", ".m4v", ".mkv", ".webm", ".avi"};
    return kinds.count(lower(ext)) > 0;
}

bool hidden(const fs::path& p) {
    auto name = p.filename().string();
    return name.empty() || name[0] == '.';
}

// A byte-wise hash whose multiplication wraps modulo 2^64. Its result depends on the bytes and the
// seed alone, so it is the same in each run; std::hash gives no such promise, and identifiers are
// stored in the user defaults.
std::uint64_t fnv1a(const std::string& s, std::uint64_t seed) {
    std::uint64_t h = seed;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Stands in for a file's content in the cache: same time and same size mean that the file is not
// read again.
struct FileStamp {
    double mtime = 0;
    std::uintmax_t size = 0;
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stampOf(const fs::path& p) {
    // stat() follows symbolic links, so a link to a regular file gets the stamp of its target;
    // folders, devices and missing files give nothing.
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // Joins seconds and nanoseconds: 100 s and 500000000 ns become 100.5.
    return FileStamp{static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9,
                     static_cast<std::uintmax_t>(st.st_size)};
}

// Reads at most `limit` bytes in blocks of up to 64 KiB. An empty file gives an empty vector;
// nothing is returned when the file cannot be opened or reading breaks down.
std::optional<std::vector<std::uint8_t>> readFile(const fs::path& p, std::size_t limit = SIZE_MAX) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    char buffer[65536];
    while (bytes.size() < limit && in) {
        // The request is clipped to what is left of the limit. A short read at the end of the file
        // sets the stream's fail bit, which ends the loop, but the gcount() bytes it did get are
        // still appended.
        in.read(buffer,
                static_cast<std::streamsize>(std::min<std::size_t>(sizeof buffer, limit - bytes.size())));
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    }
    // Reaching the end sets eof and fail but not bad, so this singles out real read errors.
    if (in.bad())
        return std::nullopt;
    return bytes;
}

// Favourites and creation dates the library keeps for its files.
struct Index {
    // Both containers are keyed by the path relative to the library folder, with forward slashes,
    // as relativeOf() makes it.
    std::set<std::string> favorites;
    // Seconds since 1970. An entry here wins over the date found in the file.
    std::map<std::string, double> created;

    // Accepts whatever it finds: a missing file, broken JSON or entries of the wrong type leave
    // the matching part of the index empty instead of failing the scan.
    static Index load(const fs::path& root) {
        Index index;
        auto bytes = readFile(root / kIndexName);
        if (!bytes)
            return index;
        // The last argument turns exceptions off; a parse error then gives a discarded value,
        // which is not an object and falls out at the next test.
        auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
        if (!json.is_object())
            return index;
        if (auto f = json.find("favorites"); f != json.end() && f->is_array())
            for (const auto& v : *f)
                if (v.is_string())
                    index.favorites.insert(v.get<std::string>());
        if (auto c = json.find("created"); c != json.end() && c->is_object())
            for (auto it = c->begin(); it != c->end(); ++it)
                if (it->is_number())
                    index.created[it.key()] = it->get<double>();
        return index;
    }

    bool save(const fs::path& root) const {
        // The set becomes a JSON array and the map a JSON object, the two shapes load() looks for.
        nlohmann::json json = {{"favorites", favorites}, {"created", created}};
        std::string text = json.dump(2);
        return core::writeFileAtomically(root / kIndexName, text).has_value();
    }
};

// Works on the text of the paths without touching the disk: /p/Trip/a.jpg under /p gives
// "Trip/a.jpg". Favourites, creation dates, albums and identifiers hang on this form.
std::string relativeOf(const fs::path& file, const fs::path& root) {
    return file.lexically_relative(root).generic_string();
}

const std::vector<std::pair<AssetCollectionSubtype, const char*>>& smartAlbums() {
    // The order here is the order in which fetchAssetCollections() lists the smart albums.
    static const std::vector<std::pair<AssetCollectionSubtype, const char*>> albums = {
        {AssetCollectionSubtype::smartAlbumUserLibrary, "Recents"},
        {AssetCollectionSubtype::smartAlbumSelfPortraits, "Selfies"},
        {AssetCollectionSubtype::smartAlbumFavorites, "Favorites"},
        {AssetCollectionSubtype::smartAlbumVideos, "Videos"},
    };
    return albums;
}

AssetCollection smartAlbum(AssetCollectionSubtype subtype, const char* title) {
    // The identifier comes from the subtype's number and not from the title, so a title can change
    // without changing it; renumbering the enum would.
    return {detail::identifierFor("smartAlbum:" + std::to_string(static_cast<int>(subtype))), title,
            AssetCollectionType::smartAlbum, subtype};
}

// Entries that are not strings are dropped, and a selection that was not stored reads as empty.
std::vector<std::string> selectionFromDefaults() {
    std::vector<std::string> ids;
    if (auto array = core::UserDefaults::standard().array(kSelectionKey))
        for (const auto& v : *array)
            if (auto s = core::plistCast<std::string>(v))
                ids.push_back(*s);
    return ids;
}

bool readAllowed(AuthorizationStatus s) {
    return s == AuthorizationStatus::authorized || s == AuthorizationStatus::limited;
}

AuthorizationStatus storedStatus(const char* key) {
    // The range is checked before the cast, so a missing or out-of-range number counts as a
    // question not yet answered.
    auto value = core::UserDefaults::standard().integer(key);
    if (!value || *value < 0 || *value > 4)
        return AuthorizationStatus::notDetermined;
    return static_cast<AuthorizationStatus>(*value);
}

AuthorizationStatus statusFor(AccessLevel level) {
    auto readWrite = storedStatus(kReadWriteKey);
    if (level == AccessLevel::readWrite)
        return readWrite;
    // An answer given for adding wins. Without one, leave to read includes leave to add, while a
    // refused read-write request still leaves adding undetermined, so it can be asked about
    // separately.
    auto addOnly = storedStatus(kAddOnlyKey);
    if (addOnly != AuthorizationStatus::notDetermined)
        return addOnly;
    return readAllowed(readWrite) ? AuthorizationStatus::authorized : AuthorizationStatus::notDetermined;
}

} // namespace

namespace detail {

// Two hashes of the same key under different seeds fill 128 bits: the first supplies the 8, 4 and
// 4 digit groups, the second its top 16 and low 48 bits for the 4 and 12 digit groups. With the
// suffix that is 43 characters, well within the buffer. A renamed or moved file gets a new
// identifier, since its relative path is the key.
std::string identifierFor(const std::string& key) {
    std::uint64_t a = fnv1a(key, 14695981039346656037ull);
    std::uint64_t b = fnv1a(key, 0x9E3779B97F4A7C15ull);
    char text[64];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX/L0/001", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                  static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
    return text;
}

// Filters, sorts, then cuts to the limit. It works with pointers into the snapshot's records and
// copies the assets out at the end, so the snapshot must not change while this runs.
std::vector<Asset> Query::run(const Snapshot& snapshot) const {
    std::vector<const Record*> picked;
    // A set, so an identifier asked for twice gives its asset once, and the order of the request
    // has no effect on the order of the result.
    std::unordered_set<std::string> wanted(identifiers.begin(), identifiers.end());
    std::string folder;
    if (kind == Kind::collection && collection.assetCollectionType == AssetCollectionType::album) {
        auto it = snapshot.albumFolder.find(collection.localIdentifier);
        // An album this snapshot does not know, such as a folder that has since gone, gives an
        // empty result.
        if (it == snapshot.albumFolder.end())
            return {};
        folder = it->second;
    }
    for (const auto& r : snapshot.records) {
        bool in = true;
        switch (kind) {
        case Kind::all:
            break;
        case Kind::mediaType:
            in = r.asset.mediaType == mediaType;
            break;
        case Kind::identifiers:
            in = wanted.count(r.asset.localIdentifier) > 0;
            break;
        case Kind::collection:
            // The record's album is the first folder of its path, so pictures in folders nested
            // deeper belong to the top one as well.
            if (collection.assetCollectionType == AssetCollectionType::album) {
                in = r.album == folder;
            } else {
                switch (collection.assetCollectionSubtype) {
                // No condition: this album holds the whole snapshot.
                case AssetCollectionSubtype::smartAlbumUserLibrary:
                    break;
                case AssetCollectionSubtype::smartAlbumFavorites:
                    in = r.asset.isFavorite;
                    break;
                case AssetCollectionSubtype::smartAlbumSelfPortraits:
                    in = r.selfie;
                    break;
                case AssetCollectionSubtype::smartAlbumVideos:
                    in = r.asset.mediaType == MediaType::video;
                    break;
                // Smart albums without a rule here match nothing rather than everything.
                default:
                    in = false;
                }
            }
            break;
        }
        // The predicate is asked only about records that already passed the kind filter.
        if (in && options.predicate && !options.predicate->evaluate(r.asset))
            in = false;
        // The source types form a bit mask: an empty mask filters nothing, otherwise one shared
        // bit is enough.
        if (in && options.includeAssetSourceTypes != assetSourceTypeNone &&
            !(options.includeAssetSourceTypes & r.asset.sourceType))
            in = false;
        if (in)
            picked.push_back(&r);
    }
    // Three-way comparison by one key: -1, 0 or 1. A key it does not know compares as equal, which
    // hands the decision to the next descriptor or to the file order.
    auto compareKey = [](const Record& a, const Record& b, const std::string& key) -> int {
        auto cmp = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
        if (key == "creationDate" || key == "modificationDate") {
            const auto& da = key == "creationDate" ? a.asset.creationDate : a.asset.modificationDate;
            const auto& db = key == "creationDate" ? b.asset.creationDate : b.asset.modificationDate;
            // An asset without a date sorts as if older than any real one: first when ascending,
            // last when descending.
            double x = da ? da->timeIntervalSince1970() : -1e300,
                   y = db ? db->timeIntervalSince1970() : -1e300;
            return cmp(x, y);
        }
        if (key == "pixelWidth")
            return cmp(a.asset.pixelWidth, b.asset.pixelWidth);
        if (key == "pixelHeight")
            return cmp(a.asset.pixelHeight, b.asset.pixelHeight);
        if (key == "duration")
            return cmp(a.asset.duration, b.asset.duration);
        if (key == "favorite" || key == "isFavorite")
            return cmp(a.asset.isFavorite, b.asset.isFavorite);
        if (key == "mediaType")
            return cmp(static_cast<int>(a.asset.mediaType), static_cast<int>(b.asset.mediaType));
        if (key == "localIdentifier")
            return cmp(a.asset.localIdentifier, b.asset.localIdentifier);
        return 0;
    };
    auto descriptors = options.sortDescriptors;
    // Without descriptors the oldest asset comes first.
    if (descriptors.empty())
        descriptors.push_back({"creationDate", true});
    std::stable_sort(picked.begin(), picked.end(), [&](const Record* a, const Record* b) {
        // The first descriptor that tells the two apart decides. With mediaType and then
        // creationDate, dates matter only between assets of the same type.
        for (const auto& d : descriptors) {
            int c = compareKey(*a, *b, d.key);
            if (c != 0)
                return d.ascending ? c < 0 : c > 0;
        }
        // Ties keep the file order, reversed with the first descriptor, so that
        // "newest first" lists later names first as well.
        return descriptors.front().ascending ? a->relativePath < b->relativePath
                                             : a->relativePath > b->relativePath;
    });
    std::vector<Asset> assets;
    for (const Record* r : picked) {
        // A limit of zero means no limit. Cutting after the sort makes a limit of 3 with newest
        // first give the three newest.
        if (options.fetchLimit && assets.size() >= options.fetchLimit)
            break;
        assets.push_back(r->asset);
    }
    return assets;
}

} // namespace detail

// MARK: - Library state

struct PhotoLibrary::Impl : std::enable_shared_from_this<PhotoLibrary::Impl> {
    // Guards the folder, the cache, the scan results, the published snapshots, the observers and
    // the reserved names. scanAll() and reserveName() lock it themselves, while recordFor() and
    // startWatching() expect it to be held.
    mutable std::mutex mutex;
    fs::path folder = PhotoLibrary::defaultFolder();

    // What one file yielded when it was last read: a record or the reason for skipping it. Neither
    // being set marks a slot that has not been filled yet.
    struct Cached {
        FileStamp stamp;
        std::optional<Record> record;
        std::string skipReason;
    };
    // Keyed by full path, and mutable because const scans fill it.
    mutable std::map<fs::path, Cached> cache;
    // Rebuilt by each scan, as is the error below, so both describe the latest scan only.
    mutable std::vector<std::pair<fs::path, std::string>> skipped;
    mutable std::optional<PhotosError> error;
    // The last full scan, so that image requests need not scan again.
    mutable std::shared_ptr<const Snapshot> lastAll;

    // Change blocks and scheduled rescans are handed to this queue.
    dispatch::DispatchQueue changeQueue{"photos.changes"};
    // What change observers were last told about; null until the first of them registers.
    std::shared_ptr<const Snapshot> published;
    std::map<std::uint64_t, ChangeObserver> observers;
    std::map<std::uint64_t, std::function<void()>> folderObservers;
    // The whole folder as folder observers last heard of it.
    std::shared_ptr<const Snapshot> publishedAll;
    // Shared by both kinds of observer and counted from 1, so 0 can stand for "not registered".
    std::uint64_t nextToken = 1;
    std::unique_ptr<detail::FolderWatcher> watcher;
    // Set while a rescan waits in the queue, so further requests join it.
    std::atomic<bool> rescanPending{false};
    // File names promised to creations still under way, whose files may not be on disk yet.
    std::set<std::string> reserved;

    // One file's record, from the cache when the file has not changed.
    std::optional<Record> recordFor(const fs::path& file, const fs::path& root, const Index& index) const {
        // Called by scanAll() with the mutex held. A file that vanished since the folder was
        // listed gives nothing and is not reported as skipped.
        auto stamp = stampOf(file);
        if (!stamp)
            return std::nullopt;
        auto& slot = cache[file];
        // Reads the file again when its stamp changed or the slot is new. The second test also
        // catches an empty file dated 0, whose stamp equals that of a fresh slot. A file that
        // failed keeps its reason and is not opened again until its stamp changes.
        if (!(slot.stamp == *stamp) || (!slot.record && slot.skipReason.empty())) {
            slot = Cached{*stamp, std::nullopt, {}};
            readRecord(file, *stamp, slot);
        }
        if (!slot.record) {
            // The list was cleared at the start of the scan, so a failure known from the cache has
            // to be entered again.
            skipped.emplace_back(file, slot.skipReason);
            return std::nullopt;
        }
        // Works on a copy: path, album, identifier, favourite mark and indexed date depend on the
        // folder and the index, which can change while the file does not.
        Record r = *slot.record;
        r.relativePath = relativeOf(file, root);
        // "Trip/Day1/a.jpg" gives the album "Trip"; "a.jpg" has no slash and gets the empty album.
        auto firstSlash = r.relativePath.find('/');
        r.album = firstSlash == std::string::npos ? "" : r.relativePath.substr(0, firstSlash);
        r.asset.localIdentifier = detail::identifierFor(r.relativePath);
        r.asset.isFavorite = index.favorites.count(r.relativePath) > 0;
        // The date the library noted when it added the file replaces the one read from the file.
        if (auto c = index.created.find(r.relativePath); c != index.created.end())
            r.asset.creationDate = core::Date(c->second);
        return r;
    }

    // Leaves the slot with either a record or a reason, which recordFor() relies on to tell a
    // failed file from one not yet read.
    static void readRecord(const fs::path& file, const FileStamp& stamp, Cached& slot) {
        Record r;
        r.file = file;
        r.asset.originalFilename = file.filename().string();
        r.asset.modificationDate = core::Date(stamp.mtime);
        // A fallback: the container's time or the EXIF date replaces it when there is one.
        r.asset.creationDate = core::Date(stamp.mtime);
        // The extension alone decides what is read as a video. Any other file is tried as a
        // picture and judged by its content, so a text file ends up among the skipped.
        if (isVideoExtension(file.extension().string())) {
            auto info = media::readVideoInfo(file);
            if (!info) {
                slot.skipReason = "not a readable video: " + info.error().message;
                return;
            }
            auto size = info->presentationSize();
            r.asset.mediaType = MediaType::video;
            r.asset.pixelWidth = static_cast<int>(size.width);
            r.asset.pixelHeight = static_cast<int>(size.height);
            r.asset.duration = info->duration;
            if (info->creationTime)
                r.asset.creationDate = core::Date(*info->creationTime);
            slot.record = r;
            return;
        }
        auto head = readFile(file, kHeadBytes);
        if (!head) {
            slot.skipReason = "cannot be read";
            return;
        }
        auto info = gfx::readImageInfo(*head);
        // Reading on helps only if the header was cut off at the limit. A shorter head is already
        // the whole file, so its error stands.
        if (!info && info.error().code == gfx::CodecError::Code::truncated && head->size() == kHeadBytes) {
            head = readFile(file);
            if (head)
                info = gfx::readImageInfo(*head);
        }
        if (!info) {
            slot.skipReason = "not a picture: " + info.error().message;
            return;
        }
        r.asset.mediaType = MediaType::image;
        // Some orientations turn the picture by a quarter, so the upright size swaps the stored
        // sides: 4000 by 3000 becomes 3000 by 4000.
        bool swap = gfx::swapsSides(info->orientation);
        r.asset.pixelWidth = swap ? info->height : info->width;
        r.asset.pixelHeight = swap ? info->width : info->height;
        if (info->format == gfx::ImageFormat::jpeg) {
            auto exif = detail::readJpegExif(*head);
            if (exif.dateTimeOriginal)
                r.asset.creationDate = core::Date(*exif.dateTimeOriginal);
            // A selfie is recognised by the word "front" in the lens model, in any case; pictures
            // in other formats than JPEG are not marked.
            r.selfie = lower(exif.lensModel).find("front") != std::string::npos;
        }
        slot.record = r;
    }

    // Every asset and album in the folder, before authorization.
    std::shared_ptr<Snapshot> scanAll() const {
        // Held for the whole walk, as the cache and the lists are filled along the way. The result
        // is not null even on failure: it is then empty, `error` says why, and lastAll keeps the
        // previous scan.
        std::lock_guard lock(mutex);
        auto snapshot = std::make_shared<Snapshot>();
        skipped.clear();
        error.reset();
        std::error_code ec;
        fs::path root = folder;
        if (!fs::exists(root, ec)) {
            error = PhotosError{PhotosError::Code::libraryUnavailable,
                                "the photo library folder " + root.string() + " does not exist"};
            return snapshot;
        }
        if (!fs::is_directory(root, ec)) {
            error = PhotosError{PhotosError::Code::libraryUnavailable, root.string() + " is not a folder"};
            return snapshot;
        }
        // Opens the folder once just to learn whether it can be read. The walk below skips folders
        // it has no permission for, so an unreadable root would otherwise pass for an empty
        // library.
        fs::directory_iterator probe(root, ec);
        if (ec) {
            error = PhotosError{PhotosError::Code::libraryUnavailable,
                                "cannot read " + root.string() + ": " + ec.message()};
            return snapshot;
        }
        Index index = Index::load(root);
        std::set<fs::path> seen;
        std::set<std::string> folders;
        auto options = fs::directory_options::skip_permission_denied;
        // An error while stepping ends the walk; the records found up to then are kept.
        for (fs::recursive_directory_iterator it(root, options, ec), end; !ec && it != end;
             it.increment(ec)) {
            const auto& p = it->path();
            if (hidden(p)) {
                // Without this the walk would enter a hidden folder and list its files, whose own
                // names need not start with a dot.
                if (it->is_directory(ec))
                    it.disable_recursion_pending();
                continue;
            }
            if (it->is_directory(ec)) {
                // Depth 0 means directly in the library folder, so only those folders become
                // albums, even when they hold no pictures.
                if (it.depth() == 0)
                    folders.insert(p.filename().string());
                continue;
            }
            if (!it->is_regular_file(ec))
                continue;
            // Noted before the file is read, so that the cache also keeps the entries of files
            // that were skipped.
            seen.insert(p);
            if (auto r = recordFor(p, root, index))
                snapshot->records.push_back(std::move(*r));
        }
        // Forgets files that are gone; erase() returns the next iterator, which keeps the loop
        // valid.
        for (auto it = cache.begin(); it != cache.end();)
            it = seen.count(it->first) ? std::next(it) : cache.erase(it);
        for (const auto& name : folders) {
            // The prefix keeps a folder's identifier apart from that of a file with the same name,
            // whose key is the bare path.
            AssetCollection album{detail::identifierFor("album:" + name), name, AssetCollectionType::album,
                                  AssetCollectionSubtype::albumRegular};
            snapshot->albumFolder[album.localIdentifier] = name;
            snapshot->albums.push_back(std::move(album));
        }
        // Directory order is unspecified. Sorting by path gives unchanged files the same order in
        // each scan.
        std::sort(snapshot->records.begin(), snapshot->records.end(),
                  [](const Record& a, const Record& b) { return a.relativePath < b.relativePath; });
        Impl::index(*snapshot);
        // A separate copy, because callers move records and albums out of the snapshot they get;
        // sharing it would hollow out lastAll.
        lastAll = std::make_shared<const Snapshot>(*snapshot);
        return snapshot;
    }

    // What the read-write authorization lets the caller see.
    std::shared_ptr<const Snapshot> visibleSnapshot() const {
        // Scans the folder anew on each call, so the mutex must be free. Without leave to read the
        // result is an empty snapshot, not null.
        auto all = scanAll();
        auto status = storedStatus(kReadWriteKey);
        if (status == AuthorizationStatus::authorized) {
            index(*all);
            return all;
        }
        auto visible = std::make_shared<Snapshot>();
        if (status == AuthorizationStatus::limited) {
            auto selection = selectionFromDefaults();
            std::unordered_set<std::string> chosen(selection.begin(), selection.end());
            // Moving is fine since this snapshot belongs to this call. Going through the records
            // rather than the selection keeps the path order and drops identifiers whose file is
            // gone.
            for (auto& r : all->records)
                if (chosen.count(r.asset.localIdentifier))
                    visible->records.push_back(std::move(r));
            // Under limited access all album names stay visible, even those of albums without a
            // selected picture.
            visible->albums = all->albums;
            visible->albumFolder = all->albumFolder;
        }
        // Positions differ from those in the full scan, so the lookup table has to be built for
        // the new list.
        index(*visible);
        return visible;
    }

    // Maps each identifier to its position in `records`. Adding, removing or reordering records
    // makes it stale, so it must run again afterwards.
    static void index(Snapshot& s) {
        s.byId.clear();
        for (std::size_t i = 0; i < s.records.size(); ++i)
            s.byId[s.records[i].asset.localIdentifier] = i;
    }

    FetchResult<Asset> fetch(Query query) const {
        auto snapshot = visibleSnapshot();
        // The result carries its query along, which is what lets Change::changeDetails() run it
        // again later.
        auto q = std::make_shared<const Query>(std::move(query));
        return FetchResult<Asset>(q->run(*snapshot), q);
    }

    void scheduleRescan() {
        // exchange() returns the former value, so of fifty file events in a row the first queues a
        // rescan and the others return here until that rescan starts.
        if (rescanPending.exchange(true))
            return;
        // A weak pointer, so a waiting rescan does not keep the state alive.
        std::weak_ptr<Impl> weak = shared_from_this();
        changeQueue.async([weak] {
            if (auto self = weak.lock()) {
                // Cleared before the scan: an event arriving while it runs queues another one.
                // Clearing it afterwards could lose that event.
                self->rescanPending = false;
                self->rescanAndNotify();
            }
        });
    }

    // On the change queue: compares with what observers saw last and tells
    // them on the main queue when something changed.
    void rescanAndNotify() {
        bool visibleWatched, folderWatched;
        {
            // The lock ends with this block because visibleSnapshot() takes it again.
            std::lock_guard lock(mutex);
            visibleWatched = !observers.empty() && published;
            folderWatched = !folderObservers.empty();
        }
        if (!visibleWatched && !folderWatched)
            return;
        // This also refreshes lastAll, which the folder comparison below uses. Folder observers
        // hear of files the application may not read; change observers hear of visible ones only.
        auto after = visibleSnapshot();
        std::shared_ptr<const Snapshot> before;
        bool folderChanged = false;
        {
            std::lock_guard lock(mutex);
            // Compares the full scan with the last one announced, and makes it the new baseline.
            if (folderWatched && lastAll && (!publishedAll || !publishedAll->sameAs(*lastAll))) {
                publishedAll = lastAll;
                folderChanged = true;
            }
            // The baseline moves on before the observers run, so the next rescan compares with
            // this state and does not tell the same change twice.
            if (visibleWatched && published && !published->sameAs(*after)) {
                before = published;
                published = after;
            }
        }
        std::weak_ptr<Impl> weak = shared_from_this();
        if (folderChanged)
            dispatch::DispatchQueue::main().async([weak] {
                auto self = weak.lock();
                if (!self)
                    return;
                // Takes a list of tokens first and looks each up again before its call. Observers
                // run without the lock and may unregister themselves or others; one removed
                // earlier in the round is skipped, and no iterator into the map is held across a
                // call.
                std::vector<std::uint64_t> tokens;
                {
                    std::lock_guard lock(self->mutex);
                    for (const auto& [token, _] : self->folderObservers)
                        tokens.push_back(token);
                }
                for (auto token : tokens) {
                    std::function<void()> observer;
                    {
                        std::lock_guard lock(self->mutex);
                        auto it = self->folderObservers.find(token);
                        if (it == self->folderObservers.end())
                            continue;
                        // The copy keeps the function alive even if it unregisters itself while
                        // running.
                        observer = it->second;
                    }
                    observer();
                }
            });
        if (!before)
            return;
        dispatch::DispatchQueue::main().async([weak, before, after] {
            auto self = weak.lock();
            if (!self)
                return;
            // One Change serves all observers; it shares both snapshots, so they stay valid
            // however long an observer keeps it.
            Change change(before, after);
            // The same token walk as for folder observers, for the same reason.
            std::vector<std::uint64_t> tokens;
            {
                std::lock_guard lock(self->mutex);
                for (const auto& [token, _] : self->observers)
                    tokens.push_back(token);
            }
            for (auto token : tokens) {
                ChangeObserver observer;
                {
                    std::lock_guard lock(self->mutex);
                    auto it = self->observers.find(token);
                    if (it == self->observers.end())
                        continue;
                    observer = it->second;
                }
                observer(change);
            }
        });
    }

    void startWatching() {
        // With the mutex held.
        if (watcher || (observers.empty() && folderObservers.empty()))
            return;
        // The watcher belongs to this object, so a strong pointer in its callback would form a
        // cycle and neither would be freed. The callback merely queues a rescan, which needs no
        // mutex.
        std::weak_ptr<Impl> weak = shared_from_this();
        auto w = std::make_unique<detail::FolderWatcher>(folder, [weak] {
            if (auto self = weak.lock())
                self->scheduleRescan();
        });
        // A watcher that could not start is dropped, which lets the next registration try again.
        if (w->isWatching())
            watcher = std::move(w);
    }

    // Builds a name from the UTC time and a counter: IMG_20240131_120000_001.jpg, then _002 if
    // that one is taken. The name stays blocked until it is erased from `reserved`.
    std::string reserveName(const std::string& extension) {
        std::lock_guard lock(mutex);
        std::time_t now = static_cast<std::time_t>(core::Date::now().timeIntervalSince1970());
        std::tm tm{};
        gmtime_r(&now, &tm);
        char stem[32];
        std::strftime(stem, sizeof stem, "IMG_%Y%m%d_%H%M%S", &tm);
        for (int n = 1;; ++n) {
            char name[64];
            std::snprintf(name, sizeof name, "%s_%03d%s", stem, n, extension.c_str());
            std::error_code ec;
            // Both tests are needed: the set knows names whose file is not written yet, the disk
            // knows files that are already there.
            if (!reserved.count(name) && !fs::exists(folder / name, ec)) {
                reserved.insert(name);
                return name;
            }
        }
    }

    std::expected<void, PhotosError> runChanges(const std::function<void(ChangeRequests&)>& block);
};

// MARK: - Change

Change::Change(std::shared_ptr<const Snapshot> before, std::shared_ptr<const Snapshot> after)
    : before_(std::move(before)), after_(std::move(after)) {}

// Runs the result's query on the new snapshot and compares with the objects the caller holds;
// before_ plays no part. Callers should therefore pass their latest result. Nothing is returned
// when the lists are equal or the result carries no query.
std::optional<FetchResultChangeDetails> Change::changeDetails(const FetchResult<Asset>& result) const {
    if (!result.query() || !after_)
        return std::nullopt;
    FetchResult<Asset> after(result.query()->run(*after_), result.query());
    const auto& old = result.objects();
    const auto& now = after.objects();
    if (old == now)
        return std::nullopt;
    FetchResultChangeDetails details;
    details.fetchResultBeforeChanges = result;
    details.fetchResultAfterChanges = after;
    // Position by identifier for both lists, so the comparisons below need one pass over each.
    std::unordered_map<std::string, std::size_t> oldIndex, newIndex;
    for (std::size_t i = 0; i < old.size(); ++i)
        oldIndex[old[i].localIdentifier] = i;
    for (std::size_t i = 0; i < now.size(); ++i)
        newIndex[now[i].localIdentifier] = i;
    for (std::size_t i = 0; i < old.size(); ++i)
        if (!newIndex.count(old[i].localIdentifier)) {
            // Removed indexes count in the old list, inserted and changed ones in the new. Old [A,
            // B, C] against new [A, C edited, D] gives removed 1, changed 1 and inserted 2.
            details.removedIndexes.push_back(i);
            details.removedObjects.push_back(old[i]);
        }
    for (std::size_t i = 0; i < now.size(); ++i) {
        auto it = oldIndex.find(now[i].localIdentifier);
        if (it == oldIndex.end()) {
            details.insertedIndexes.push_back(i);
            details.insertedObjects.push_back(now[i]);
        } else if (!(old[it->second] == now[i])) {
            details.changedIndexes.push_back(i);
            details.changedObjects.push_back(now[i]);
        }
    }
    // Objects that stayed must keep their relative order for the change to be
    // told as removals and insertions.
    std::vector<std::size_t> keptOrder;
    for (const auto& a : now)
        if (auto it = oldIndex.find(a.localIdentifier); it != oldIndex.end())
            keptOrder.push_back(it->second);
    // The kept objects are listed by old position in new order. [A, B, C] turned into [A, C, D]
    // gives 0, 2 and is incremental; turned into [C, A] it gives 2, 0 and is not.
    details.hasIncrementalChanges = std::is_sorted(keptOrder.begin(), keptOrder.end());
    return details;
}

// MARK: - Change requests

ObjectPlaceholder ChangeRequests::add(Request request) {
    // Asks for the identifier while the change block is still running, so the block can use the
    // placeholder at once. Without a callback the identifier is empty.
    request.localIdentifier = placeholderFor_ ? placeholderFor_(request) : std::string();
    ObjectPlaceholder placeholder{request.localIdentifier};
    requests_.push_back(std::move(request));
    return placeholder;
}

// Just records the image; encoding and writing happen after the change block has returned.
ObjectPlaceholder ChangeRequests::creationRequestForAsset(const gfx::Image& image) {
    Request r;
    r.kind = Request::Kind::image;
    r.image = image;
    return add(std::move(r));
}

// Keeps the path alone. The file is read after the change block, so it must still be there then.
ObjectPlaceholder ChangeRequests::creationRequestForAssetFromImage(const fs::path& file) {
    Request r;
    r.kind = Request::Kind::imageFile;
    r.source = file;
    return add(std::move(r));
}

// As with picture files, the source is opened only after the change block has returned.
ObjectPlaceholder ChangeRequests::creationRequestForAssetFromVideo(const fs::path& file) {
    Request r;
    r.kind = Request::Kind::videoFile;
    r.source = file;
    return add(std::move(r));
}

// Goes past add() on purpose of the count: a favourite needs no file name, and asking for one
// would shift the names of the creations that follow.
void ChangeRequests::setFavorite(const Asset& asset, bool favorite) {
    Request r;
    r.kind = Request::Kind::favorite;
    r.localIdentifier = asset.localIdentifier;
    r.favorite = favorite;
    requests_.push_back(std::move(r));
}

// Collects the block's requests, then carries them out in order: creations write files, favourites
// alter the index in memory, and the index is saved last. A failure on the way removes the files
// written so far and leaves the stored index as it was. The mutex must be free, as names, scans
// and notices take it.
std::expected<void, PhotosError>
PhotoLibrary::Impl::runChanges(const std::function<void(ChangeRequests&)>& block) {
    bool canAdd =
        readAllowed(statusFor(AccessLevel::addOnly)) || readAllowed(statusFor(AccessLevel::readWrite));
    if (!canAdd)
        return std::unexpected(
            PhotosError{PhotosError::Code::notAuthorized, "no access to add to the photo library"});

    // Copied out so that the lock is not held while the caller's block runs.
    fs::path root;
    {
        std::lock_guard lock(mutex);
        root = folder;
    }
    // File names are chosen as requests come in, so placeholders name the
    // assets that will exist.
    std::map<std::size_t, std::string> names;
    // Numbers the creations alone. The loop below counts them the same way with `creation`, and
    // that ties each request to its name.
    std::size_t counter = 0;
    std::vector<std::string> reservedHere;
    ChangeRequests requests([&](const ChangeRequests::Request& r) -> std::string {
        std::string ext;
        switch (r.kind) {
        case ChangeRequests::Request::Kind::image:
            // JPEG has no transparency, so an image with an alpha channel becomes a PNG. The
            // encoder below is chosen by the same test and has to stay in step.
            ext = r.image.hasAlpha() ? ".png" : ".jpg";
            break;
        case ChangeRequests::Request::Kind::imageFile:
        case ChangeRequests::Request::Kind::videoFile:
            // The source's extension is kept in lower case. If there is none, one is supplied,
            // since the scan would take a video without a video extension for a picture.
            ext = lower(r.source.extension().string());
            if (ext.empty())
                ext = r.kind == ChangeRequests::Request::Kind::videoFile ? ".mp4" : ".jpg";
            break;
        default:
            break;
        }
        std::string name = reserveName(ext);
        reservedHere.push_back(name);
        names[counter++] = name;
        // The file goes straight into the library folder, so its name is also its relative path
        // and the scan will arrive at this same identifier.
        return detail::identifierFor(name);
    });
    // The callback above refers to locals of this call, so the block must not keep the
    // ChangeRequests for later.
    block(requests);
    // Each way out from here on has to free the names, or they stay blocked for as long as this
    // state lives; failures do it through fail().
    auto release = [&] {
        std::lock_guard lock(mutex);
        for (const auto& n : reservedHere)
            reserved.erase(n);
    };

    std::error_code ec;
    // A library folder that does not exist yet is made on the first addition. If that fails, the
    // writes below report it.
    fs::create_directories(root, ec);
    Index index = Index::load(root);
    std::vector<fs::path> written;
    // Undoes the creations: deletes the finished files, frees the names and passes the error on.
    auto fail = [&](PhotosError e) -> std::expected<void, PhotosError> {
        for (const auto& p : written)
            fs::remove(p, ec);
        release();
        return std::unexpected(std::move(e));
    };
    std::vector<std::string> newIds;
    std::shared_ptr<const Snapshot> current;
    std::size_t creation = 0;
    double now = core::Date::now().timeIntervalSince1970();
    for (const auto& r : requests.requests()) {
        using Kind = ChangeRequests::Request::Kind;
        if (r.kind == Kind::favorite) {
            // Scanned at the first favourite and reused for the rest, so blocks that merely add
            // files skip the scan.
            if (!current)
                current = visibleSnapshot();
            // Looks among visible assets only: under limited access an asset outside the selection
            // counts as not found.
            const Record* record = current->find(r.localIdentifier);
            if (!record)
                return fail(
                    {PhotosError::Code::notFound, "no asset " + r.localIdentifier + " in the photo library"});
            if (r.favorite)
                index.favorites.insert(record->relativePath);
            else
                index.favorites.erase(record->relativePath);
            continue;
        }
        const std::string& name = names[creation++];
        fs::path target = root / name;
        std::expected<void, std::error_code> stored;
        if (r.kind == Kind::image) {
            if (r.image.empty())
                return fail({PhotosError::Code::invalidArgument, "an empty image cannot be saved"});
            auto bytes = r.image.hasAlpha() ? gfx::encodePNG(r.image) : gfx::encodeJPEG(r.image, 0.92);
            if (!bytes)
                return fail(
                    {PhotosError::Code::writeFailed, "cannot encode the image: " + bytes.error().message});
            stored = core::writeFileAtomically(target, *bytes);
        } else {
            if (r.kind == Kind::imageFile) {
                // Checks that the source is a picture before it enters the library, where the scan
                // would otherwise just skip it.
                auto head = readFile(r.source);
                if (!head || !gfx::readImageInfo(*head))
                    return fail(
                        {PhotosError::Code::unsupportedFile, r.source.string() + " is not a picture"});
            } else if (auto info = media::readVideoInfo(r.source); !info) {
                return fail({PhotosError::Code::unsupportedFile,
                             r.source.string() + " is not a video: " + info.error().message});
            }
            // The bytes are copied unchanged and not encoded again, so the picture's quality and
            // metadata survive.
            auto bytes = readFile(r.source);
            if (!bytes)
                return fail({PhotosError::Code::writeFailed, "cannot read " + r.source.string()});
            stored = core::writeFileAtomically(target, *bytes);
        }
        if (!stored)
            return fail({PhotosError::Code::writeFailed, "cannot write " + target.string() + ": " + stored.error().message()});
        // Listed only after a successful write, so a rollback deletes nothing that this call did
        // not finish.
        written.push_back(target);
        // The time of adding, which recordFor() puts above any EXIF date: an old picture imported
        // today sorts as new. All files of one call share the same time, so their names decide the
        // order among them.
        index.created[name] = now;
        newIds.push_back(detail::identifierFor(name));
    }
    // One save for the whole block, after all files exist, so the index gains no entries for files
    // that failed.
    if (!index.save(root))
        return fail({PhotosError::Code::writeFailed, "cannot write the library index in " + root.string()});
    // The files exist now, so the test on disk keeps their names taken from here on.
    release();
    // Assets the application adds stay visible to it under limited access.
    if (statusFor(AccessLevel::readWrite) == AuthorizationStatus::limited && !newIds.empty()) {
        // Appends to the selection as stored now, keeping its order.
        auto selection = selectionFromDefaults();
        selection.insert(selection.end(), newIds.begin(), newIds.end());
        core::UserDefaults::standard().set(
            kSelectionKey, core::PlistValue(core::PlistArray(selection.begin(), selection.end())));
    }
    // Called directly, as this work already sits on the change queue. The notices are queued on
    // the main queue before runChanges() returns, and so before the completion is called.
    rescanAndNotify();
    return {};
}

// MARK: - PhotoLibrary

namespace {
// Guards the pointer to the shared library and not the library's own state.
std::mutex sharedMutex;
// Not destroyed at exit: screens kept by other statics still unregister from
// it while the process exits, and must not make a new one then.
PhotoLibrary* sharedLibrary = nullptr;
} // namespace

PhotoLibrary::PhotoLibrary() : impl_(std::make_shared<Impl>()) {}
PhotoLibrary::~PhotoLibrary() {
    // Queued changes can hold the state longer than this object lives, so the watcher is ended
    // here. It is moved out under the lock and destroyed once the lock is released.
    std::unique_ptr<detail::FolderWatcher> watcher;
    {
        std::lock_guard lock(impl_->mutex);
        watcher = std::move(impl_->watcher);
    }
}

// Makes the library on first use. A reference obtained here stays valid after resetShared(), which
// sets the old library aside without destroying it.
PhotoLibrary& PhotoLibrary::shared() {
    std::lock_guard lock(sharedMutex);
    if (!sharedLibrary)
        sharedLibrary = new PhotoLibrary();
    return *sharedLibrary;
}

void PhotoLibrary::resetShared() {
    std::unique_ptr<PhotoLibrary> old;
    {
        std::lock_guard lock(sharedMutex);
        // Leaves a null pointer behind, so the next shared() builds a new library.
        old.reset(std::exchange(sharedLibrary, nullptr));
    }
    if (old) {
        // Image requests still running on other queues may hold the old library
        // by reference: it stops watching but stays alive until the process ends.
        std::unique_ptr<detail::FolderWatcher> watcher;
        // Moved into locals so that they are destroyed without the library's mutex: what an
        // observer holds may unregister others, and that takes the mutex.
        decltype(old->impl_->observers) observers;
        decltype(old->impl_->folderObservers) folderObservers;
        {
            std::lock_guard lock(old->impl_->mutex);
            watcher = std::move(old->impl_->watcher);
            observers.swap(old->impl_->observers);
            folderObservers.swap(old->impl_->folderObservers);
        }
        watcher.reset();
        static std::mutex retiredMutex;
        // Allocated and not freed, so no destructor of a retired library runs at exit.
        static auto* retired = new std::vector<std::unique_ptr<PhotoLibrary>>();
        std::lock_guard lock(retiredMutex);
        retired->push_back(std::move(old));
    }
    std::lock_guard lock(hooksMutex);
    // The hooks go too. Until a prompt is installed again, requests for authorization just return
    // the stored status.
    authorizationPrompt = nullptr;
    limitedLibraryPicker = nullptr;
}

// Tries the application's own variable, the desktop's variable, the desktop's user-dirs.dirs file
// and finally Pictures in the home folder. A variable set to nothing counts as unset.
fs::path PhotoLibrary::defaultFolder() {
    if (const char* env = std::getenv("PICTORA_PHOTO_LIBRARY"); env && *env)
        return env;
    if (const char* env = std::getenv("XDG_PICTURES_DIR"); env && *env)
        return env;
    const char* homeEnv = std::getenv("HOME");
    fs::path home = homeEnv ? homeEnv : "/";
    const char* configEnv = std::getenv("XDG_CONFIG_HOME");
    fs::path config = configEnv && *configEnv ? fs::path(configEnv) : home / ".config";
    std::ifstream dirs(config / "user-dirs.dirs");
    std::string line;
    // If the file is missing the first read fails and the default at the end applies.
    while (std::getline(dirs, line)) {
        const std::string key = "XDG_PICTURES_DIR=";
        // rfind() from position 0 is a test for a prefix, so lines commented out with # do not
        // match.
        if (line.rfind(key, 0) != 0)
            continue;
        std::string value = line.substr(key.size());
        // The length test keeps a lone quotation mark from being taken for a pair.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // "$HOME/Bilder" with the home /home/u gives /home/u/Bilder. The slash is cut off as well,
        // since joining an absolute path would throw the home folder away.
        if (value.rfind("$HOME", 0) == 0)
            return home / value.substr(value.size() > 5 && value[5] == '/' ? 6 : 5);
        // Relative values are passed over, and the search goes on with the next line.
        if (!value.empty() && value[0] == '/')
            return value;
    }
    return home / "Pictures";
}

fs::path PhotoLibrary::folder() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->folder;
}

// Change observers keep their baseline, so they hear of the new folder as a change from the old
// one.
void PhotoLibrary::setFolder(fs::path folder) {
    std::unique_ptr<detail::FolderWatcher> old;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->folder = std::move(folder);
        impl_->cache.clear();
        // The old watcher has to be moved away first: startWatching() returns at once while one is
        // set. It is destroyed after the lock is released.
        old = std::move(impl_->watcher);
        impl_->startWatching();
    }
    old.reset();
    impl_->scheduleRescan();
}

std::optional<PhotosError> PhotoLibrary::libraryError() const {
    // Scans first, so the answer describes the folder now; the scan has to finish before the lock
    // is taken.
    impl_->scanAll();
    std::lock_guard lock(impl_->mutex);
    return impl_->error;
}

std::vector<std::pair<fs::path, std::string>> PhotoLibrary::skippedFiles() const {
    // A fresh scan fills the list, with reasons from the cache for files that have not changed.
    impl_->scanAll();
    std::lock_guard lock(impl_->mutex);
    return impl_->skipped;
}

void PhotoLibrary::setAuthorizationPrompt(AuthorizationPrompt prompt) {
    std::lock_guard lock(hooksMutex);
    authorizationPrompt = std::move(prompt);
}

AuthorizationStatus PhotoLibrary::authorizationStatus(AccessLevel level) const {
    return statusFor(level);
}

// The person is asked only while the status is undetermined and a prompt is installed; otherwise
// the stored status comes back. Either way the handler runs later on the main queue, not inside
// this call.
void PhotoLibrary::requestAuthorization(AccessLevel level, std::function<void(AuthorizationStatus)> handler) {
    auto deliver = [handler](AuthorizationStatus s) {
        if (handler)
            dispatch::DispatchQueue::main().async([handler, s] { handler(s); });
    };
    auto status = authorizationStatus(level);
    AuthorizationPrompt prompt;
    {
        std::lock_guard lock(hooksMutex);
        prompt = authorizationPrompt;
    }
    if (status != AuthorizationStatus::notDetermined || !prompt) {
        deliver(status);
        return;
    }
    std::weak_ptr<Impl> weak = impl_;
    // Shared by all copies of the answer function, so the first answer counts and later ones do
    // nothing.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto answer = [weak, level, deliver, answered](AuthorizationStatus s) {
        if (answered->exchange(true))
            return;
        // An undetermined answer is not stored, so the next request asks again.
        if (s != AuthorizationStatus::notDetermined)
            core::UserDefaults::standard().set(level == AccessLevel::readWrite ? kReadWriteKey : kAddOnlyKey,
                                               core::PlistValue(static_cast<std::int64_t>(s)));
        // A new status can change which assets are visible, so observers may have something to
        // hear.
        if (auto self = weak.lock())
            self->scheduleRescan();
        deliver(s);
    };
    dispatch::DispatchQueue::main().async([prompt, level, answer] { prompt(level, answer); });
}

std::vector<std::string> PhotoLibrary::limitedSelection() const {
    return selectionFromDefaults();
}

// Replaces the whole selection. It is stored under any status but narrows what is visible only
// while access is limited.
void PhotoLibrary::setLimitedSelection(std::vector<std::string> localIdentifiers) {
    core::UserDefaults::standard().set(
        kSelectionKey, core::PlistValue(core::PlistArray(localIdentifiers.begin(), localIdentifiers.end())));
    impl_->scheduleRescan();
}

void PhotoLibrary::setLimitedLibraryPicker(LimitedLibraryPicker picker) {
    std::lock_guard lock(hooksMutex);
    limitedLibraryPicker = std::move(picker);
}

// The completion gets true only when a different selection was stored. Without a picker or without
// limited access it gets false and nothing is shown.
void PhotoLibrary::presentLimitedLibraryPicker(std::function<void(bool)> completion) {
    auto finish = [completion](bool changed) {
        if (completion)
            dispatch::DispatchQueue::main().async([completion, changed] { completion(changed); });
    };
    LimitedLibraryPicker picker;
    {
        std::lock_guard lock(hooksMutex);
        picker = limitedLibraryPicker;
    }
    if (!picker || authorizationStatus(AccessLevel::readWrite) != AuthorizationStatus::limited) {
        finish(false);
        return;
    }
    std::vector<Asset> all;
    // The full scan, not the visible part: the person has to be able to choose pictures the
    // application cannot see yet.
    auto snapshot = impl_->scanAll();
    for (const auto& r : snapshot->records)
        all.push_back(r.asset);
    auto current = limitedSelection();
    std::weak_ptr<Impl> weak = impl_;
    dispatch::DispatchQueue::main().async([weak, picker, all, current, finish] {
        picker(all, current, [weak, current, finish](std::optional<std::vector<std::string>> chosen) {
            // Cancelling and choosing the same list both count as no change. The comparison minds
            // the order, so the same pictures in another order are stored as a new selection.
            if (!chosen || *chosen == current) {
                finish(false);
                return;
            }
            core::UserDefaults::standard().set(
                kSelectionKey, core::PlistValue(core::PlistArray(chosen->begin(), chosen->end())));
            if (auto impl = weak.lock())
                impl->scheduleRescan();
            finish(true);
        });
    });
}

FetchResult<Asset> PhotoLibrary::fetchAssets(const FetchOptions& options) const {
    // The braces fill the query by position: kind, media type, collection, identifiers, options.
    // The kind decides which of them run() uses; the others stay empty.
    return impl_->fetch(Query{Query::Kind::all, {}, {}, {}, options});
}

FetchResult<Asset> PhotoLibrary::fetchAssets(MediaType mediaType, const FetchOptions& options) const {
    return impl_->fetch(Query{Query::Kind::mediaType, mediaType, {}, {}, options});
}

FetchResult<Asset> PhotoLibrary::fetchAssets(const AssetCollection& collection,
                                             const FetchOptions& options) const {
    return impl_->fetch(Query{Query::Kind::collection, {}, collection, {}, options});
}

FetchResult<Asset> PhotoLibrary::fetchAssets(const std::vector<std::string>& ids,
                                             const FetchOptions& options) const {
    // Unknown identifiers are simply missing from the result, and its order comes from the sort
    // options, not from the list.
    return impl_->fetch(Query{Query::Kind::identifiers, {}, {}, ids, options});
}

FetchResult<AssetCollection> PhotoLibrary::fetchAssetCollections(AssetCollectionType type,
                                                                 AssetCollectionSubtype subtype,
                                                                 const FetchOptions& options) const {
    // Under limited access collections are listed in full; without leave to read the result is
    // empty.
    if (!readAllowed(authorizationStatus(AccessLevel::readWrite)))
        return {};
    std::vector<AssetCollection> collections;
    if (type == AssetCollectionType::smartAlbum) {
        // Smart albums are listed without a scan, so they appear even when nothing would match
        // them.
        for (const auto& [s, title] : smartAlbums())
            if (subtype == AssetCollectionSubtype::any || subtype == s)
                collections.push_back(smartAlbum(s, title));
    } else if (subtype == AssetCollectionSubtype::any || subtype == AssetCollectionSubtype::albumRegular) {
        collections = impl_->scanAll()->albums;
    }
    // Of the options, the limit is the one that applies to collections; zero again means no limit.
    if (options.fetchLimit && collections.size() > options.fetchLimit)
        collections.resize(options.fetchLimit);
    return FetchResult<AssetCollection>(std::move(collections));
}

// Gathers all collections and picks them in the order of the identifiers. An unknown one is left
// out, and one given twice appears twice.
FetchResult<AssetCollection> PhotoLibrary::fetchAssetCollections(const std::vector<std::string>& ids) const {
    if (!readAllowed(authorizationStatus(AccessLevel::readWrite)))
        return {};
    std::vector<AssetCollection> all;
    for (const auto& [s, title] : smartAlbums())
        all.push_back(smartAlbum(s, title));
    auto snapshot = impl_->scanAll();
    for (auto& album : snapshot->albums)
        all.push_back(std::move(album));
    std::vector<AssetCollection> found;
    for (const auto& id : ids)
        for (const auto& c : all)
            if (c.localIdentifier == id)
                found.push_back(c);
    return FetchResult<AssetCollection>(std::move(found));
}

std::vector<Asset> PhotoLibrary::pickerImageAssets() const {
    std::vector<Asset> images;
    // Reads the whole folder without consulting the stored authorization, since the pickers show
    // all pictures.
    const auto snapshot = impl_->scanAll();
    for (const auto& r : snapshot->records)
        if (r.asset.mediaType == MediaType::image)
            images.push_back(r.asset);
    // Newest first; the stable sort keeps pictures of the same date in path order.
    std::stable_sort(images.begin(), images.end(), [](const Asset& a, const Asset& b) {
        return a.creationDate.value_or(core::Date()) > b.creationDate.value_or(core::Date());
    });
    return images;
}

// Searches the full scan, so unlike fileOf() it also finds assets outside a limited selection.
std::optional<fs::path> PhotoLibrary::pickerFileOf(const std::string& localIdentifier) const {
    auto snapshot = impl_->scanAll();
    if (const Record* r = snapshot->find(localIdentifier))
        return r->file;
    return std::nullopt;
}

// Tries the last scan first to spare a walk through the folder. A fresh scan follows if the asset
// is not in it, is not visible or its file has gone.
std::expected<fs::path, PhotosError> PhotoLibrary::fileOf(const std::string& localIdentifier) const {
    std::shared_ptr<const Snapshot> cached;
    {
        std::lock_guard lock(impl_->mutex);
        cached = impl_->lastAll;
    }
    auto status = statusFor(AccessLevel::readWrite);
    // The record points into `cached`, whose shared pointer keeps it valid even if another scan
    // replaces lastAll meanwhile.
    if (const Record* r = cached && readAllowed(status) ? cached->find(localIdentifier) : nullptr) {
        std::vector<std::string> selection;
        if (status == AuthorizationStatus::limited)
            selection = selectionFromDefaults();
        // lastAll holds the whole folder, so the limited selection has to be applied here by hand.
        bool visible = status == AuthorizationStatus::authorized ||
                       std::find(selection.begin(), selection.end(), localIdentifier) != selection.end();
        std::error_code ec;
        if (visible && fs::is_regular_file(r->file, ec))
            return r->file;
    }
    auto snapshot = impl_->visibleSnapshot();
    if (const Record* r = snapshot->find(localIdentifier))
        return r->file;
    // A missing or unreadable folder is reported as such, before the asset is called unknown.
    if (auto e = libraryError())
        return std::unexpected(*e);
    return std::unexpected(
        PhotosError{PhotosError::Code::notFound, "no asset " + localIdentifier + " in the photo library"});
}

// The completion runs on the change queue, not on the main one.
void PhotoLibrary::performChanges(std::function<void(ChangeRequests&)> changes,
                                  std::function<void(bool, std::optional<PhotosError>)> completion) {
    // Held strongly, so changes already queued are carried out even if the library object goes
    // away.
    auto impl = impl_;
    auto run = [impl, changes = std::move(changes), completion = std::move(completion)] {
        impl->changeQueue.async([impl, changes, completion] {
            auto result = impl->runChanges(changes);
            if (completion)
                completion(result.has_value(),
                           result ? std::nullopt : std::optional<PhotosError>(result.error()));
        });
    };
    // The first addition asks for leave to add, as the system does; an
    // unanswered question leaves the changes to fail for want of it.
    if (statusFor(AccessLevel::addOnly) == AuthorizationStatus::notDetermined) {
        // The answer itself is ignored here because runChanges() checks the authorization again
        // and reports a refusal as its error.
        requestAuthorization(AccessLevel::addOnly, [run](AuthorizationStatus) { run(); });
        return;
    }
    run();
}

std::expected<void, PhotosError>
PhotoLibrary::performChangesAndWait(const std::function<void(ChangeRequests&)>& changes) {
    std::expected<void, PhotosError> result;
    // Blocks the caller until the changes are done. Unlike performChanges() it does not ask for
    // authorization, so an undetermined status without leave to read fails as not authorized.
    impl_->changeQueue.sync([&] { result = impl_->runChanges(changes); });
    return result;
}

std::uint64_t PhotoLibrary::registerChangeObserver(ChangeObserver observer) {
    bool first;
    {
        std::lock_guard lock(impl_->mutex);
        first = !impl_->published;
    }
    // The baseline is scanned without the lock, which the scan needs itself. Another thread may
    // set one in the meantime, hence the second test below.
    std::shared_ptr<const Snapshot> snapshot = first ? impl_->visibleSnapshot() : nullptr;
    std::lock_guard lock(impl_->mutex);
    if (!impl_->published)
        impl_->published = snapshot ? snapshot : std::make_shared<Snapshot>();
    auto token = impl_->nextToken++;
    impl_->observers[token] = std::move(observer);
    // Comes after the insertion, because startWatching() does nothing while there are no
    // observers.
    impl_->startWatching();
    return token;
}

// An observer goes outside the lock: what it holds may unregister others as it goes.
void PhotoLibrary::unregisterChangeObserver(std::uint64_t token) {
    // Declared before the lock: locals are destroyed in reverse order, so this one goes after the
    // mutex is free. An unknown token changes nothing.
    ChangeObserver gone;
    std::lock_guard lock(impl_->mutex);
    if (auto it = impl_->observers.find(token); it != impl_->observers.end()) {
        gone = std::move(it->second);
        impl_->observers.erase(it);
    }
}

std::uint64_t PhotoLibrary::registerFolderObserver(std::function<void()> observer) {
    bool first;
    {
        std::lock_guard lock(impl_->mutex);
        first = !impl_->publishedAll;
    }
    // The baseline is the full scan, so these observers are independent of the authorization.
    std::shared_ptr<const Snapshot> all = first ? impl_->scanAll() : nullptr;
    std::lock_guard lock(impl_->mutex);
    if (!impl_->publishedAll)
        impl_->publishedAll = all ? all : std::make_shared<Snapshot>();
    auto token = impl_->nextToken++;
    impl_->folderObservers[token] = std::move(observer);
    impl_->startWatching();
    return token;
}

void PhotoLibrary::unregisterFolderObserver(std::uint64_t token) {
    // Ahead of the lock for the same reason as in unregisterChangeObserver().
    std::function<void()> gone;
    std::lock_guard lock(impl_->mutex);
    if (auto it = impl_->folderObservers.find(token); it != impl_->folderObservers.end()) {
        gone = std::move(it->second);
        impl_->folderObservers.erase(it);
    }
}

// Asks for leave to add, then saves the image as a single change. Both outcomes reach the
// completion on the main queue, although performChanges() reports on its own queue.
void writeImageToSavedPhotosAlbum(const gfx::Image& image,
                                  std::function<void(std::optional<PhotosError>)> completion) {
    auto report = [completion](std::optional<PhotosError> error) {
        if (completion)
            dispatch::DispatchQueue::main().async([completion, error] { completion(error); });
    };
    PhotoLibrary::shared().requestAuthorization(AccessLevel::addOnly, [image, report](AuthorizationStatus status) {
        if (!readAllowed(status)) {
            report(PhotosError{PhotosError::Code::notAuthorized, "no permission to add photos"});
            return;
        }
        PhotoLibrary::shared().performChanges(
            [image](ChangeRequests& requests) { requests.creationRequestForAsset(image); },
            [report](bool, std::optional<PhotosError> error) { report(error); });
    });
}

// MARK: - Static fetch shortcuts

FetchResult<Asset> Asset::fetchAssets(const FetchOptions& options) {
    // The shortcuts look up the shared library on each call, so after resetShared() they reach the
    // new one.
    return PhotoLibrary::shared().fetchAssets(options);
}
FetchResult<Asset> Asset::fetchAssets(MediaType mediaType, const FetchOptions& options) {
    return PhotoLibrary::shared().fetchAssets(mediaType, options);
}
FetchResult<Asset> Asset::fetchAssets(const AssetCollection& collection, const FetchOptions& options) {
    return PhotoLibrary::shared().fetchAssets(collection, options);
}
FetchResult<Asset> Asset::fetchAssets(const std::vector<std::string>& ids, const FetchOptions& options) {
    return PhotoLibrary::shared().fetchAssets(ids, options);
}
FetchResult<AssetCollection> AssetCollection::fetchAssetCollections(AssetCollectionType type,
                                                                    AssetCollectionSubtype subtype,
                                                                    const FetchOptions& options) {
    return PhotoLibrary::shared().fetchAssetCollections(type, subtype, options);
}
FetchResult<AssetCollection> AssetCollection::fetchAssetCollections(const std::vector<std::string>& ids) {
    return PhotoLibrary::shared().fetchAssetCollections(ids);
}

} // namespace photos
