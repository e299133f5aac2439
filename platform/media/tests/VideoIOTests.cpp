/*
 * Short clips are written into a temporary folder and read back, checking the order, times and
 * pixels of the frames and the files left behind. Many clips count in grey: frame i of n has grey
 * i / (n - 1), so a decoded picture tells which frame it is, within a tolerance for lossy
 * encoding. A writer is created, given its optional start copy, started, fed frames at rising
 * times and then finished; other tests break that order or stop half way. Results are often
 * two-layered: the outer one reports an error, the inner one may be empty.
 */
#include "MediaTestSupport.hpp"
#include "core/AtomicFile.hpp"
#include "media/VideoAsset.hpp"
#include "media/VideoExport.hpp"
#include "media/VideoWriter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <tuple>

#include <sys/wait.h>
#include <unistd.h>

using namespace media;
using mediatest::TempDir;

namespace {

// The names in `dir`, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    // The iterator lists in no set order and includes names starting with a dot, so temporary
    // files show up in the result too.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A missing file gives an empty string, not an error, because the stream simply fails to open.
// Whitespace is kept.
std::string textOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(VideoWriterTests, WrittenFramesDecodeBackInOrderWithTheirTimes) {
    TempDir dir;
    auto path = dir.path() / "clip.mp4";
    ASSERT_TRUE(mediatest::writeCountingClip(path, 12, 24, 63, 47)); // odd sides are padded for H.264

    auto info = readVideoInfo(path);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->width, 64);
    EXPECT_EQ(info->height, 48);
    EXPECT_NEAR(info->frameRate, 24, 0.01);
    // 12 frames at 24 a second last 0.5 s.
    EXPECT_NEAR(info->duration, 0.5, 0.05);

    auto frames = readAllFrames(path);
    ASSERT_TRUE(frames) << frames.error().message;
    ASSERT_EQ(frames->size(), 12u);
    for (std::size_t i = 0; i < frames->size(); ++i) {
        EXPECT_NEAR((*frames)[i].time, i / 24.0, 1e-3);
        // Neighbouring frames differ by 1/11, about 0.09, so a tolerance of 0.04 cannot take one
        // frame for the next.
        EXPECT_NEAR(mediatest::greyAt((*frames)[i].image, 30, 20), i / 11.0, 0.04) << "frame " << i;
    }
    // Opaque to the last byte, the last row and column as grey as the middle.
    const auto& last = (*frames)[11].image.bitmap();
    for (int y = 0; y < last.height(); ++y)
        for (int x = 0; x < last.width(); ++x)
            ASSERT_EQ(last.row(y)[4 * x + 3], 255) << x << "," << y;
    // Pixel (63, 47) lies in the padding: the source ends at column 62 and row 46. Its grey must
    // come from repeating the edge, as black padding would read 0 here.
    EXPECT_NEAR(mediatest::greyAt((*frames)[11].image, 63, 47), 1.0, 0.04);

    // Read up to a time: the last frame due, the ones before it skipped; nothing more past the end.
    auto reader = VideoReader::open(path);
    ASSERT_TRUE(reader);
    auto& r = **reader;
    // 0.2 s × 24 = 4.8, so frame 4 (0.167 s) is the last one due and frame 5 (0.208 s) is still to
    // come. Frames 0 to 3 are passed over.
    auto due = r.frameUntil(0.2);
    ASSERT_TRUE(due && *due);
    EXPECT_EQ((*due)->index, 4);
    EXPECT_NEAR(mediatest::greyAt((*due)->image, 30, 20), 4 / 11.0, 0.04);
    // Asking again for the same time succeeds with an empty inner value, which is how "nothing
    // new" differs from an error.
    due = r.frameUntil(0.2);
    EXPECT_TRUE(due && !*due) << "no new frame is due";
    // Finding that frame 5 was not yet due must not have used it up: the next plain read still
    // returns it.
    auto next = r.nextFrame();
    ASSERT_TRUE(next && *next);
    EXPECT_EQ((*next)->index, 5);
    // 10 s is far past the 0.5 s clip, so frames 6 to 10 are skipped and the last one is returned.
    due = r.frameUntil(10);
    ASSERT_TRUE(due && *due);
    EXPECT_EQ((*due)->index, 11);
    EXPECT_TRUE(r.atEnd());
    // Rewinding clears the end state and starts the frame index at 0 again, so the same reader can
    // be played twice.
    ASSERT_TRUE(r.rewind());
    EXPECT_FALSE(r.atEnd());
    due = r.frameUntil(0);
    ASSERT_TRUE(due && *due);
    EXPECT_EQ((*due)->index, 0);
}

// The widths cover each case: 64 is four groups of sixteen, 72 is four and eight more, while 62
// and 70 leave 14 and 6 pixels over. All are even, so the decoded width equals the one asked for.
TEST(VideoAssetTests, FramesOfAnyWidthAreWholeAndOpaqueAndAHeldOneKeepsItsPixels) {
    // Rows of whole groups of sixteen pixels, of eight more (which the converter's vector
    // code writes past), and of neither (whose last pixels it leaves out where it can).
    for (int width : {64, 72, 62, 70}) {
        SCOPED_TRACE(width);
        TempDir dir;
        ASSERT_TRUE(mediatest::writeCountingClip(dir.path() / "clip.mp4", 10, 10, width, 32));
        auto reader = VideoReader::open(dir.path() / "clip.mp4");
        ASSERT_TRUE(reader);
        // Lives outside the loop so that one frame outlasts the reads that follow it.
        std::optional<VideoFrame> held;
        for (int i = 0; i < 10; ++i) {
            auto frame = (*reader)->nextFrame();
            ASSERT_TRUE(frame && *frame);
            const auto& bitmap = (**frame).image.bitmap();
            ASSERT_EQ(bitmap.width(), width);
            for (int y = 0; y < bitmap.height(); ++y)
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(bitmap.row(y)[4 * x + 3], 255) << x << "," << y;
            // The last column is the frame's grey too, not what the block held before.
            EXPECT_NEAR(mediatest::greyAt((**frame).image, width - 1, 31), i / 9.0, 0.04) << "frame " << i;
            // Moved out only after the checks above, since `bitmap` refers into this frame. Seven
            // more frames are decoded while it is held.
            if (i == 2)
                held = std::move(**frame);
        }
        // If the reader had reused the held frame's memory for a later picture, the grey would
        // have moved from 2/9 towards 9/9.
        EXPECT_NEAR(mediatest::greyAt(held->image, width / 2, 16), 2 / 9.0, 0.04);
        EXPECT_NEAR(mediatest::greyAt(held->image, width - 1, 0), 2 / 9.0, 0.04);
    }
}

TEST(VideoWriterTests, RefusesBadSizesPathsFramesAndTimes) {
    TempDir dir;
    // Creation itself refuses a zero width, a parent folder that does not exist (it is not made on
    // the way) and a path that is already a folder.
    EXPECT_FALSE(VideoWriter::create(dir.path() / "a.mp4", {0, 10}));
    EXPECT_FALSE(VideoWriter::create(dir.path() / "missing" / "a.mp4", {16, 16}));
    EXPECT_FALSE(VideoWriter::create(dir.path(), {16, 16}));

    auto writer = VideoWriter::create(dir.path() / "a.mp4", {16, 16});
    ASSERT_TRUE(writer);
    auto& w = **writer;
    EXPECT_FALSE(w.append(mediatest::solid(16, 16, gfx::Color::black()), {0, 30})); // not started
    ASSERT_TRUE(w.startWriting());
    EXPECT_FALSE(w.append(mediatest::solid(8, 16, gfx::Color::black()), {0, 30})); // wrong size
    // The first frame need not be at time zero; 1/30 s is accepted.
    EXPECT_TRUE(w.append(mediatest::solid(16, 16, gfx::Color::black()), {1, 30}));
    EXPECT_FALSE(w.append(mediatest::solid(16, 16, gfx::Color::black()), {1, 30})); // not after the previous
    // The refused appends have not spoiled the writer: it still finishes normally with the one
    // good frame.
    EXPECT_TRUE(w.finishWritingAndWait());
    EXPECT_EQ(w.status(), VideoWriter::Status::completed);
}

TEST(VideoWriterTests, FramesConvertedOnceGoToSeveralWritersAndReadBackInTheirColours) {
    // An odd-sided picture: its last row and column are repeated to the encoded size.
    gfx::Bitmap picture(63, 47, gfx::PixelLayout::bgra8Premultiplied);
    // The colours meet at column 32, an even one, so no 2×2 chroma block mixes them.
    const gfx::Color left = gfx::Color::hex(0xE03020), right = gfx::Color::hex(0x2060C0);
    for (int y = 0; y < 47; ++y)
        for (int x = 0; x < 63; ++x)
            picture.setColor(x, y, x < 32 ? left : right);
    // Converted once and shared as const, so both writers can use the same frame without a copy of
    // their own or a change to the other's.
    const auto frame = std::make_shared<const Yuv420Frame>(Yuv420Frame::fromBitmap(picture));
    ASSERT_EQ(frame->width(), 64);
    ASSERT_EQ(frame->height(), 48);

    TempDir dir;
    std::vector<std::unique_ptr<VideoWriter>> writers;
    for (const char* name : {"a.mp4", "b.mp4"}) {
        // The writer is told the picture's own size, 63×47, yet takes converted frames of the
        // padded size, 64×48.
        auto writer = VideoWriter::create(dir.path() / name, {63, 47, 30, 18});
        ASSERT_TRUE(writer && (*writer)->startWriting());
        writers.push_back(std::move(*writer));
    }
    // A refused frame leaves the writer usable: the loop below starts at the same time, 0/30, on
    // it.
    EXPECT_FALSE(writers[0]->append(std::make_shared<const Yuv420Frame>(62, 46), {0, 30})); // not the encoded size
    // The writers take turns on each frame, so both are open and encoding at once.
    for (int i = 0; i < 3; ++i)
        for (auto& w : writers)
            ASSERT_TRUE(w->waitUntilReadyForMoreMediaData() && w->append(frame, {i, 30}));
    for (const char* name : {"a.mp4", "b.mp4"}) {
        // The front writer always matches `name`: a.mp4 is finished and its writer destroyed,
        // which brings b.mp4's to the front for the second pass. Finishing must come before the
        // read, as the file has its name only from then on.
        writers.front()->finishWritingAndWait();
        writers.erase(writers.begin());
        auto frames = readAllFrames(dir.path() / name);
        ASSERT_TRUE(frames && frames->size() == 3u) << name;
        // The points keep clear of the colour edge at column 32, where lossy encoding may blur.
        // The last one, (63, 47), is in the repeated row and column.
        for (auto [x, y, colour] : {std::tuple{5, 5, left}, {20, 40, left}, {45, 10, right}, {63, 47, right}}) {
            const auto seen = *frames->back().image.bitmap().colorAt(x, y);
            EXPECT_NEAR(seen.red, colour.red, 0.03) << name << " " << x << "," << y;
            EXPECT_NEAR(seen.green, colour.green, 0.03) << name << " " << x << "," << y;
            EXPECT_NEAR(seen.blue, colour.blue, 0.03) << name << " " << x << "," << y;
        }
    }
}

TEST(VideoWriterTests, AnUnfinishedWriterLeavesNoFile) {
    TempDir dir;
    auto path = dir.path() / "partial.mp4";
    {
        // The inner scope destroys the writer without finishing it, so its destructor has to clean
        // up before the folder is listed.
        auto writer = VideoWriter::create(path, {16, 16});
        ASSERT_TRUE(writer && (*writer)->startWriting());
        ASSERT_TRUE((*writer)->append(mediatest::solid(16, 16, gfx::Color::black()), {0, 30}));
    }
    EXPECT_TRUE(namesIn(dir.path()).empty());
}

TEST(VideoWriterTests, TheStartCopyHoldsTheFirstFramesAsTheyAreEncodedAndStandsAlone) {
    TempDir dir;
    const auto whole = dir.path() / "whole.mp4", start = dir.path() / "start.mp4";
    auto writer = VideoWriter::create(whole, {64, 48, 30, 18});
    ASSERT_TRUE(writer);
    auto& w = **writer;
    // Refused requests do not use up the single copy a writer may have: the valid one after these
    // three is still accepted.
    EXPECT_FALSE(w.addStartCopy(whole, {1, 1})) << "the copy needs a file of its own";
    EXPECT_FALSE(w.addStartCopy(start, {0, 1})) << "an empty copy";
    EXPECT_FALSE(w.addStartCopy(dir.path(), {1, 1})) << "a folder";
    ASSERT_TRUE(w.addStartCopy(start, {1, 1}));
    EXPECT_FALSE(w.addStartCopy(dir.path() / "again.mp4", {1, 1})) << "one copy";
    ASSERT_TRUE(w.startWriting());
    // A copy can be asked for only before writing starts.
    EXPECT_FALSE(w.addStartCopy(dir.path() / "late.mp4", {1, 1}));
    // A bar gliding over a still pattern: the encoder predicts frames from both sides.
    for (int i = 0; i < 45; ++i) {
        // The still pattern gives each pixel one of 17 greys from 0 to 1, and the bar covers
        // columns i to i + 7. At the last frame, 44, it ends at column 51, so it is whole in every
        // picture.
        gfx::Bitmap picture(64, 48, gfx::PixelLayout::bgra8Premultiplied);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                picture.setColor(x, y, gfx::Color::white(((x * 7 + y * 13) % 17) / 16.0));
        for (int y = 10; y < 30; ++y)
            for (int x = i; x < i + 8 && x < 64; ++x)
                picture.setColor(x, y, gfx::Color::hex(0xD02060));
        ASSERT_TRUE(w.waitUntilReadyForMoreMediaData() && w.append(std::move(picture), {i, 30}));
    }
    ASSERT_TRUE(w.finishWritingAndWait());

    auto all = readAllFrames(whole);
    auto first = readAllFrames(start);
    ASSERT_TRUE(all && first) << (all ? first.error().message : all.error().message);
    // 45 frames at 30 a second make 1.5 s. The copy covers the first second, frames 0 to 29; frame
    // 30, at exactly 1 s, is left out.
    ASSERT_EQ(all->size(), 45u);
    ASSERT_EQ(first->size(), 30u);
    EXPECT_NEAR(readVideoInfo(start)->duration, 1.0, 0.02);
    // The same pictures to the bit: nothing in the copy refers to a frame it lacks.
    for (std::size_t i = 0; i < first->size(); ++i) {
        EXPECT_NEAR((*first)[i].time, i / 30.0, 1e-3);
        const auto &a = (*first)[i].image.bitmap(), &b = (*all)[i].image.bitmap();
        // Exact comparison works despite lossy encoding because both files should hold the same
        // encoded frames. Rows are compared one at a time, over the picture's own bytes only.
        for (int y = 0; y < a.height(); ++y)
            ASSERT_EQ(std::memcmp(a.row(y), b.row(y), a.width() * 4), 0) << "frame " << i << " row " << y;
    }
}

TEST(VideoWriterTests, ACancelledWriterRemovesItsStartCopyToo) {
    TempDir dir;
    {
        auto writer = VideoWriter::create(dir.path() / "whole.mp4", {16, 16});
        // With 1 s asked for and one frame written, the copy is still incomplete when the writer
        // is cancelled.
        ASSERT_TRUE(writer && (*writer)->addStartCopy(dir.path() / "start.mp4", {1, 1}) && (*writer)->startWriting());
        ASSERT_TRUE((*writer)->append(mediatest::solid(16, 16, gfx::Color::black()), {0, 30}));
        (*writer)->cancelWriting();
        // The status is checked while the writer lives; it is destroyed before the folder is
        // listed, so either step may do the removing.
        EXPECT_EQ((*writer)->status(), VideoWriter::Status::cancelled);
    }
    EXPECT_TRUE(namesIn(dir.path()).empty());
}

TEST(VideoWriterTests, FilesTakeTheirNamesOnlyWhenWhole) {
    TempDir dir;
    const auto whole = dir.path() / "whole.mp4", start = dir.path() / "start.mp4";
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the writer is created over the same path.
    std::ofstream(whole) << "an older video";
    auto writer = VideoWriter::create(whole, {64, 48, 30, 18});
    ASSERT_TRUE(writer && (*writer)->addStartCopy(start, {1, 1}) && (*writer)->startWriting());
    for (int i = 0; i < 45; ++i)
        ASSERT_TRUE((*writer)->waitUntilReadyForMoreMediaData() &&
                    (*writer)->append(mediatest::solid(64, 48, gfx::Color::white(i / 44.0)), {i, 30}));
    // Until then the older file stays as it was, and the copy has no name yet.
    EXPECT_EQ(textOf(whole), "an older video");
    // The copy's second was full after frame 29, yet even a complete copy waits for the writer to
    // finish before it gets its name.
    EXPECT_FALSE(std::filesystem::exists(start));
    ASSERT_TRUE((*writer)->finishWritingAndWait());
    // Finishing replaces the older file and names the copy. An exact list also shows that no
    // temporary file stays behind.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"start.mp4", "whole.mp4"}));
    EXPECT_EQ(readAllFrames(whole)->size(), 45u);
    EXPECT_EQ(readAllFrames(start)->size(), 30u);
}

TEST(VideoWriterTests, AWriterKilledHalfWayLeavesNothingUnderTheNames) {
    TempDir dir;
    const auto whole = dir.path() / "whole.mp4", start = dir.path() / "start.mp4";
    // The child sends one byte through this pipe once it is well into writing, so the parent does
    // not have to guess with a delay.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        auto writer = VideoWriter::create(whole, {64, 48, 30, 18});
        // The copy is set to 100 s, far more than the 3 s written before the signal, so it too is
        // normally incomplete at the kill. `_exit` skips the exit handlers and destructors the
        // child inherited, which would otherwise act on the parent's test and folder.
        if (!writer || !(*writer)->addStartCopy(start, {100, 1}) || !(*writer)->startWriting())
            _exit(1);
        // There is no end condition: the child leaves only by a failure or by being killed.
        for (int i = 0;; ++i) {
            if (!(*writer)->waitUntilReadyForMoreMediaData() ||
                !(*writer)->append(mediatest::solid(64, 48, gfx::Color::white((i % 30) / 29.0)), {i, 30}))
                _exit(1);
            // Sent after 91 frames. The child goes on appending, so the kill lands on a writer at
            // work.
            if (i == 90)
                (void)!write(ready[1], "r", 1);
        }
    }
    // The parent must close its own write end first. Otherwise, if the child exited early, the
    // read below would never see the end of the pipe and would wait for ever.
    close(ready[1]);
    char c = 0;
    // Blocks until the byte arrives (1) or the child is gone without sending it (0).
    const bool writing = read(ready[0], &c, 1) == 1;
    close(ready[0]);
    // SIGKILL cannot be caught, so no destructor or handler in the child gets to tidy up.
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, so the files no longer change while they are examined.
    // The assertion on `writing` comes after this, so a failure leaves no child running.
    waitpid(child, &status, 0);
    ASSERT_TRUE(writing) << "the child did not write";
    EXPECT_FALSE(std::filesystem::exists(whole));
    EXPECT_FALSE(std::filesystem::exists(start));
    // What it had written is under temporary names of their own, which the next writer may clear.
    const auto left = namesIn(dir.path());
    // One temporary for the video and one for its start copy.
    EXPECT_EQ(left.size(), 2u);
    for (const auto& name : left)
        EXPECT_TRUE(name.starts_with(".whole.mp4.tmp-") || name.starts_with(".start.mp4.tmp-")) << name;
    // An age of zero lets the clean-up take files written a moment ago.
    for (const auto& file : {whole, start})
        core::removeTemporariesBeside(file, std::chrono::seconds(0));
    EXPECT_TRUE(namesIn(dir.path()).empty());
}

TEST(VideoAssetTests, NonVideosAndMissingFilesAreClearErrors) {
    TempDir dir;
    std::ofstream(dir.path() / "junk.mp4") << "definitely not a movie";
    // The file exists but is no video, which must be told apart from a path with nothing there.
    auto junk = readVideoInfo(dir.path() / "junk.mp4");
    ASSERT_FALSE(junk);
    EXPECT_EQ(junk.error().code, MediaError::Code::unreadable);
    auto missing = readVideoInfo(dir.path() / "none.mp4");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, MediaError::Code::fileNotFound);
}

TEST(VideoAssetTests, QuarterTurnsGiveThePlatformsSignedSizes) {
    // Filled in by hand, as the sizes follow from these fields alone. A quarter turn swaps the
    // sides and makes one negative: 1920×1080 becomes (-1080, 1920). The presentation size drops
    // the sign.
    VideoTrackInfo info;
    info.width = 1920;
    info.height = 1080;
    info.rotation = 90;
    EXPECT_EQ(info.transformedSize().width, -1080);
    EXPECT_EQ(info.transformedSize().height, 1920);
    EXPECT_EQ(info.presentationSize().width, 1080);
    info.rotation = 0;
    EXPECT_EQ(info.transformedSize().width, 1920);
}

TEST(VideoExportTests, TrimKeepsTheFramesOfTheRangeFromZero) {
    TempDir dir;
    auto source = dir.path() / "source.mp4";
    ASSERT_TRUE(mediatest::writeCountingClip(source, 30, 10)); // 3 s
    auto out = dir.path() / "trimmed.mp4";
    // The range is a start and a length, not a start and an end. At 10 frames a second, 1 s plus
    // 1.5 s covers frames 10 to 24, which is 15 frames; frame 25, at 2.5 s, is out.
    auto result =
        exportTrimmed(source, out, {MediaTime::fromSeconds(1, 600), MediaTime::fromSeconds(1.5, 600)});
    ASSERT_TRUE(result) << result.error().message;
    auto frames = readAllFrames(out);
    ASSERT_TRUE(frames);
    ASSERT_EQ(frames->size(), 15u);
    // Times are shifted so that the source's 1 s becomes 0, while the greys below still show the
    // source's frame numbers.
    EXPECT_NEAR(frames->front().time, 0, 1e-3);
    EXPECT_NEAR(mediatest::greyAt(frames->front().image, 10, 10), 10 / 29.0, 0.04);
    EXPECT_NEAR(mediatest::greyAt(frames->back().image, 10, 10), 24 / 29.0, 0.04);

    // A start of 5 s lies past the 3 s source, and the second range has no length. Both are
    // errors, not empty videos.
    EXPECT_FALSE(
        exportTrimmed(source, out, {MediaTime::fromSeconds(5, 600), MediaTime::fromSeconds(1, 600)}));
    EXPECT_FALSE(exportTrimmed(source, out, {MediaTime::zero(), MediaTime::zero()}));
}
