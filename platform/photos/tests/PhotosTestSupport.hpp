/*
 * Builds the isolated surroundings and the media files that photo library tests run against. The
 * fixture points process-wide state, the standard user defaults and the shared library, at scratch
 * directories and resets both when it ends, so two fixtures must not be alive at once in one
 * process. The free functions write input files: a solid image is encoded to JPEG, can get a
 * hand-built Exif segment and lands on disk, or is fed frame by frame to a video writer.
 */
#pragma once

#include "core/UserDefaults.hpp"
#include "dispatch/Testing.hpp"
#include "gfx/Codec.hpp"
#include "media/VideoWriter.hpp"
#include "photos/PhotoLibrary.hpp"

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace photostest {

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        // Two random numbers in the name keep runs that overlap from sharing a directory.
        path_ = std::filesystem::temp_directory_path() /
                ("pictora-photos-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // The error_code overload reports a failed removal through ec instead of throwing, which
        // would end the process if it left a destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A fresh shared library over `folder`, user defaults in a scratch file and
// the manual clock, for one test.
class LibraryFixture {
public:
    LibraryFixture() {
        // Defaults are replaced before the library is reset and given its folder, so the library
        // set up here works with the scratch settings.
        core::UserDefaults::setStandard(core::UserDefaults(prefs_.path() / "defaults.json"));
        photos::PhotoLibrary::resetShared();
        folder = dir_.path() / "Pictures";
        std::filesystem::create_directories(folder);
        photos::PhotoLibrary::shared().setFolder(folder);
    }
    ~LibraryFixture() {
        // Runs before the members are destroyed, so the library is reset while its folder and the
        // defaults file still exist.
        photos::PhotoLibrary::resetShared();
        core::UserDefaults::resetStandard();
    }
    photos::PhotoLibrary& library() { return photos::PhotoLibrary::shared(); }
    void authorize(photos::AuthorizationStatus status,
                   photos::AccessLevel level = photos::AccessLevel::readWrite) {
        // Writes the status as an integer straight into the current defaults, so it affects this
        // fixture's scratch file. Any level other than readWrite goes to the add-only key.
        core::UserDefaults::standard().set(level == photos::AccessLevel::readWrite
                                               ? "photos.authorization.readWrite"
                                               : "photos.authorization.addOnly",
                                           core::PlistValue(static_cast<std::int64_t>(status)));
    }

    dispatch::testing::ManualTime time;
    std::filesystem::path folder;

private:
    TempDir prefs_, dir_;
};

inline gfx::Image solidImage(int w, int h, gfx::Color c) {
    gfx::Bitmap b(w, h, gfx::PixelLayout::bgra8Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.setColor(x, y, c);
    return gfx::Image(std::move(b));
}

// An APP1 Exif segment with DateTimeOriginal ("YYYY:MM:DD HH:MM:SS") and,
// when given, OffsetTimeOriginal and LensModel; little-endian TIFF.
inline std::vector<std::uint8_t> exifSegment(const std::string& date, const std::string& offset = {},
                                             const std::string& lens = {}) {
    // Offsets inside the TIFF block count from its own first byte, so it is built separately and
    // the segment header is put in front at the end.
    std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](std::uint16_t v) {
        tiff.push_back(v & 0xFF);
        tiff.push_back(v >> 8);
    };
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            tiff.push_back((v >> (8 * i)) & 0xFF);
    };
    // IFD0 at 8: one entry pointing at the Exif IFD at 26.
    put16(1);
    put16(0x8769);
    put16(4);
    put32(1);
    put32(26);
    put32(0);
    // TIFF wants directory entries in ascending tag order; the optional fields are appended so
    // that this holds.
    std::vector<std::pair<std::uint16_t, std::string>> fields = {{0x9003, date}};
    if (!offset.empty())
        fields.push_back({0x9011, offset});
    if (!lens.empty())
        fields.push_back({0xA434, lens});
    // Strings start right after the Exif directory: a 2-byte count, 12 bytes per entry and a
    // 4-byte next-directory link. With the date alone that is 26 + 2 + 12 + 4 = 44; with an offset
    // too, 56, and the offset text follows the 20 bytes of the date at 76.
    std::uint32_t data = 26 + 2 + 12 * static_cast<std::uint32_t>(fields.size()) + 4;
    put16(static_cast<std::uint16_t>(fields.size()));
    std::vector<std::uint8_t> strings;
    for (auto& [tag, text] : fields) {
        put16(tag);
        put16(2);
        // The count includes the terminating zero, which is pushed after the text below.
        put32(static_cast<std::uint32_t>(text.size() + 1));
        put32(data + static_cast<std::uint32_t>(strings.size()));
        strings.insert(strings.end(), text.begin(), text.end());
        strings.push_back(0);
    }
    put32(0);
    tiff.insert(tiff.end(), strings.begin(), strings.end());
    std::vector<std::uint8_t> seg = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    seg.insert(seg.end(), tiff.begin(), tiff.end());
    // The segment length counts its own two bytes but not the marker, and is big-endian even
    // though the TIFF data is little-endian.
    std::size_t len = seg.size() - 2;
    seg[2] = static_cast<std::uint8_t>(len >> 8);
    seg[3] = static_cast<std::uint8_t>(len & 0xFF);
    return seg;
}

inline void writeBytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream is closed at the end of the statement, so the bytes are written out
    // before the function returns.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A JPEG of w × h with the EXIF segment spliced in after the start marker.
inline void writeJpeg(const std::filesystem::path& p, int w, int h, gfx::Color c,
                      const std::vector<std::uint8_t>& exif = {}) {
    // An empty `exif` inserts nothing and leaves the encoder's output as it is.
    auto bytes = *gfx::encodeJPEG(solidImage(w, h, c), 0.9);
    bytes.insert(bytes.begin() + 2, exif.begin(), exif.end());
    writeBytes(p, bytes);
}

// Lets a test give files distinct ages without sleeping; a negative value puts the time in the
// future.
inline void setMtime(const std::filesystem::path& p, int secondsAgo) {
    std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() -
                                            std::chrono::seconds(secondsAgo));
}

// Writes `frames` identical grey frames, frame i stamped {i, 10}, and returns false at the first
// step that fails. The result is known on return because finishing is waited for.
inline bool writeClip(const std::filesystem::path& p, int w, int h, int frames) {
    auto writer = media::VideoWriter::create(p, {w, h, 10});
    if (!writer || !(*writer)->startWriting())
        return false;
    for (int i = 0; i < frames; ++i) {
        gfx::Bitmap b = solidImage(w, h, gfx::Color::white(0.5)).bitmap();
        if (!(*writer)->waitUntilReadyForMoreMediaData() || !(*writer)->append(std::move(b), {i, 10}))
            return false;
    }
    return (*writer)->finishWritingAndWait();
}

} // namespace photostest
