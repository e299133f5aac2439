// libavformat and libavcodec pull in over a hundred libraries (codecs, network protocols,
// hardware interfaces), and libavutil and libswscale the hardware video ones, which a launch
// would spend tens of milliseconds loading: they are opened by name the first time a video is
// read or written. Every function of theirs the
// media code calls is defined here, and goes on to the loaded library's own.
#include "media/detail/LibAv.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <dlfcn.h>

namespace media::detail {

namespace {

// Each value is an index into the handle table in library(), and the first argument of every
// PICTORA_FORWARD line is the same number written out, so reordering or inserting a value here
// means renumbering those lines. A call travels from a forwarder to videoLibrarySymbol(), which
// asks library() for the handle and looks the function up by name; the forwarder then keeps the
// pointer. With 3, for instance, av_strerror is looked up through the util handle.
enum Library { format, codec, device, util, scale };

// Returns the handle for one library, or null when it could not be opened. The first call opens
// the four video libraries together, whichever one was asked for; the device library waits until
// it is asked for itself. Threads arriving during a load block in call_once until it has finished,
// so none reads a half-filled table.
void* library(Library which) {
    // Static, so every entry starts as null, and null goes on meaning "not loaded". Nothing here
    // closes a handle: the function pointers kept by the forwarders stay valid for as long as the
    // libraries remain open.
    static void* handles[5] = {};
    // Two flags, so that using a video does not bring in the device library. A failed load uses
    // its flag up too, since the lambda returns normally: later calls see the null handle again
    // and do not retry.
    static std::once_flag formats, devices;
    std::call_once(formats, [] {
        // Each needs the ones before it; the format library stands for all of them.
        for (auto [which, name] : {std::pair{util, PICTORA_AVUTIL_LIBRARY}, {scale, PICTORA_SWSCALE_LIBRARY},
                                   {codec, PICTORA_AVCODEC_LIBRARY}, {format, PICTORA_AVFORMAT_LIBRARY}})
            if (!(handles[which] = dlopen(name, RTLD_NOW | RTLD_LOCAL)))
                break;
        // Testing this one entry covers all four, because the loop stops at the first failure and
        // format comes last. If codec fails, util and scale have handles while codec and format
        // stay null. Stopping there also leaves the failed dlopen as the latest error, so
        // dlerror() describes the library that was really at fault.
        if (!handles[format])
            std::fprintf(stderr, "media: the video libraries cannot be loaded: %s\n", dlerror());
    });
    // Without the format library there is nothing to register capture formats with, so the device
    // library is not even tried and its entry stays null. Every request for that entry passes
    // through this call_once, which is what makes reading it below safe while another thread may
    // be loading it.
    if (which == device && handles[format])
        std::call_once(devices, [] {
            handles[device] = dlopen(PICTORA_AVDEVICE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
            if (!handles[device])
                std::fprintf(stderr, "media: the camera library cannot be loaded: %s\n", dlerror());
        });
    return handles[which];
}

} // namespace

// Callers ask this before the first call into the libraries, so a missing one is an error
// they report, never a call that cannot go anywhere.
bool videoLibrariesLoaded() { return library(format) != nullptr; }

// Takes an int and sits outside the unnamed namespace because the forwarders, defined at global
// scope, pass plain numbers. The value must be from 0 to 4, as it indexes the handle table
// unchecked.
void* videoLibrarySymbol(int which, const char* name) {
    void* handle = library(Library(which));
    // A library that failed to load and a name missing from a loaded one both end as null here,
    // and share the message below.
    void* found = handle ? dlsym(handle, name) : nullptr;
    if (!found) {
        std::fprintf(stderr, "media: %s is not in the loaded video libraries\n", name);
        // A forwarder has no general way to report failure, as its result type differs from
        // function to function, and going on would mean calling through a null pointer.
        std::abort();
    }
    return found;
}

// The result of the first call is kept, failure included; concurrent first callers wait for the
// static's initialisation. Until this has returned true, looking up a capture format by name, such
// as "video4linux2", finds nothing.
bool loadCameraFormats() {
    // The device library registers its capture formats with libavformat, once; it stays
    // loaded for good, as libavformat keeps pointers into its tables.
    static const bool loaded = [] {
        if (!library(device))
            return false;
        // Called through a looked-up pointer, as this function has no forwarder below. Should the
        // loaded library lack it, the process aborts instead of returning false.
        reinterpret_cast<void (*)()>(videoLibrarySymbol(device, "avdevice_register_all"))();
        return true;
    }();
    return loaded;
}

} // namespace media::detail

// Defines a function under the library's own name that looks up the real one on its first call and
// reuses the pointer afterwards. The pointer's type comes from the header's declaration through
// decltype, and a parameter list that disagrees with the header is a compile error, as C functions
// cannot be overloaded. params and args carry their own parentheses, so their commas do not split
// the macro's arguments, and "real args" expands to a call such as real(s, packet). Returning a
// void call is valid C++, so void functions need no second macro.
#define PICTORA_FORWARD(lib, result, name, params, args)                                                      \
    extern "C" result name params {                                                                         \
        static const auto real = reinterpret_cast<decltype(&name)>(media::detail::videoLibrarySymbol(lib, #name)); \
        return real args;                                                                                   \
    }

// libavformat
PICTORA_FORWARD(0, int, av_find_best_stream,
                (AVFormatContext * ic, enum AVMediaType type, int wanted, int related, const AVCodec** decoder, int flags),
                (ic, type, wanted, related, decoder, flags))
PICTORA_FORWARD(0, const AVInputFormat*, av_find_input_format, (const char* name), (name))
PICTORA_FORWARD(0, int, av_interleaved_write_frame, (AVFormatContext * s, AVPacket* packet), (s, packet))
PICTORA_FORWARD(0, int, av_read_frame, (AVFormatContext * s, AVPacket* packet), (s, packet))
PICTORA_FORWARD(0, int, av_seek_frame, (AVFormatContext * s, int stream, int64_t timestamp, int flags),
                (s, stream, timestamp, flags))
PICTORA_FORWARD(0, uint8_t*, av_stream_get_side_data,
                (const AVStream* stream, enum AVPacketSideDataType type, size_t* size), (stream, type, size))
PICTORA_FORWARD(0, uint8_t*, av_stream_new_side_data, (AVStream * stream, enum AVPacketSideDataType type, size_t size),
                (stream, type, size))
PICTORA_FORWARD(0, int, av_write_trailer, (AVFormatContext * s), (s))
PICTORA_FORWARD(0, AVFormatContext*, avformat_alloc_context, (void), ())
PICTORA_FORWARD(0, int, avformat_alloc_output_context2,
                (AVFormatContext * *context, const AVOutputFormat* format, const char* formatName, const char* file),
                (context, format, formatName, file))
PICTORA_FORWARD(0, void, avformat_close_input, (AVFormatContext * *s), (s))
PICTORA_FORWARD(0, int, avformat_find_stream_info, (AVFormatContext * s, AVDictionary** options), (s, options))
PICTORA_FORWARD(0, void, avformat_free_context, (AVFormatContext * s), (s))
PICTORA_FORWARD(0, AVStream*, avformat_new_stream, (AVFormatContext * s, const AVCodec* c), (s, c))
PICTORA_FORWARD(0, int, avformat_open_input,
                (AVFormatContext * *s, const char* url, const AVInputFormat* format, AVDictionary** options),
                (s, url, format, options))
PICTORA_FORWARD(0, int, avformat_write_header, (AVFormatContext * s, AVDictionary** options), (s, options))
PICTORA_FORWARD(0, int, avio_closep, (AVIOContext * *s), (s))
PICTORA_FORWARD(0, int, avio_open, (AVIOContext * *s, const char* url, int flags), (s, url, flags))

// libavcodec
PICTORA_FORWARD(1, AVPacket*, av_packet_alloc, (void), ())
PICTORA_FORWARD(1, void, av_packet_free, (AVPacket * *packet), (packet))
PICTORA_FORWARD(1, int, av_packet_ref, (AVPacket * to, const AVPacket* from), (to, from))
PICTORA_FORWARD(1, void, av_packet_rescale_ts, (AVPacket * packet, AVRational from, AVRational to), (packet, from, to))
PICTORA_FORWARD(1, void, av_packet_unref, (AVPacket * packet), (packet))
PICTORA_FORWARD(1, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
PICTORA_FORWARD(1, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))
PICTORA_FORWARD(1, const AVCodec*, avcodec_find_encoder, (enum AVCodecID id), (id))
PICTORA_FORWARD(1, const AVCodec*, avcodec_find_encoder_by_name, (const char* name), (name))
PICTORA_FORWARD(1, void, avcodec_flush_buffers, (AVCodecContext * context), (context))
PICTORA_FORWARD(1, void, avcodec_free_context, (AVCodecContext * *context), (context))
PICTORA_FORWARD(1, int, avcodec_open2, (AVCodecContext * context, const AVCodec* codec, AVDictionary** options),
                (context, codec, options))
PICTORA_FORWARD(1, int, avcodec_parameters_copy, (AVCodecParameters * to, const AVCodecParameters* from), (to, from))
PICTORA_FORWARD(1, int, avcodec_parameters_from_context, (AVCodecParameters * parameters, const AVCodecContext* context),
                (parameters, context))
PICTORA_FORWARD(1, int, avcodec_parameters_to_context, (AVCodecContext * context, const AVCodecParameters* parameters),
                (context, parameters))
PICTORA_FORWARD(1, int, avcodec_receive_frame, (AVCodecContext * context, AVFrame* frame), (context, frame))
PICTORA_FORWARD(1, int, avcodec_receive_packet, (AVCodecContext * context, AVPacket* packet), (context, packet))
PICTORA_FORWARD(1, int, avcodec_send_frame, (AVCodecContext * context, const AVFrame* frame), (context, frame))
PICTORA_FORWARD(1, int, avcodec_send_packet, (AVCodecContext * context, const AVPacket* packet), (context, packet))

// libavutil
PICTORA_FORWARD(3, AVRational, av_d2q, (double d, int max), (d, max))
PICTORA_FORWARD(3, int64_t, av_rescale_q, (int64_t a, AVRational from, AVRational to), (a, from, to))
PICTORA_FORWARD(3, AVDictionaryEntry*, av_dict_get,
                (const AVDictionary* m, const char* key, const AVDictionaryEntry* prev, int flags), (m, key, prev, flags))
PICTORA_FORWARD(3, double, av_display_rotation_get, (const int32_t matrix[9]), (matrix))
PICTORA_FORWARD(3, void, av_display_rotation_set, (int32_t matrix[9], double angle), (matrix, angle))
PICTORA_FORWARD(3, AVFrame*, av_frame_alloc, (void), ())
PICTORA_FORWARD(3, void, av_frame_free, (AVFrame * *frame), (frame))
PICTORA_FORWARD(3, int, av_frame_get_buffer, (AVFrame * frame, int align), (frame, align))
PICTORA_FORWARD(3, int, av_frame_make_writable, (AVFrame * frame), (frame))
PICTORA_FORWARD(3, void, av_frame_unref, (AVFrame * frame), (frame))
PICTORA_FORWARD(3, void, av_frame_move_ref, (AVFrame * dst, AVFrame* src), (dst, src))
PICTORA_FORWARD(3, void, av_log_set_level, (int level), (level))
PICTORA_FORWARD(3, int, av_opt_set, (void* obj, const char* name, const char* val, int flags), (obj, name, val, flags))
PICTORA_FORWARD(3, int, av_opt_set_int, (void* obj, const char* name, int64_t val, int flags), (obj, name, val, flags))
PICTORA_FORWARD(3, int, av_strerror, (int code, char* buffer, size_t size), (code, buffer, size))

// libswscale
PICTORA_FORWARD(4, void, sws_freeContext, (SwsContext * context), (context))
PICTORA_FORWARD(4, SwsContext*, sws_getCachedContext,
                (SwsContext * context, int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH,
                 enum AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter, SwsFilter* dstFilter, const double* param),
                (context, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param))
PICTORA_FORWARD(4, SwsContext*, sws_getContext,
                (int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH, enum AVPixelFormat dstFormat,
                 int flags, SwsFilter* srcFilter, SwsFilter* dstFilter, const double* param),
                (srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param))
PICTORA_FORWARD(4, int, sws_scale,
                (SwsContext * context, const uint8_t* const source[], const int sourceStride[], int sliceY,
                 int sliceHeight, uint8_t* const destination[], const int destinationStride[]),
                (context, source, sourceStride, sliceY, sliceHeight, destination, destinationStride))
