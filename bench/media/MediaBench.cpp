// SPDX-License-Identifier: GPL-3.0-or-later
// Media benchmarks, compared in the same run against the peer that does the same job:
//   media_bench ratio WORKDIR [FRAMES]    the export's encode through MovieWriter versus
//                                         the ffmpeg command line on the same raw frames
//   media_bench presets WORKDIR [FRAMES] [recorder|export]
//                                         speed and quality of x264 presets for the
//                                         recorder's and the export's settings
// Frames are synthetic screen content (ScreenContent.h).
#include "ScreenContent.h"

#include "media/ColorConversion.h"
#include "media/MovieWriter.h"
#include "media/StreamDecoder.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace zin;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Both modes hand pictures to encodeWithWriter through a callback and get wall time, CPU time and
// bit rate back as a Run. The ratio mode keeps a 120-picture cycle in memory, gives the same
// pixels to an ffmpeg child process as a raw file, and compares the best Run of each along with
// the cost of colour conversion. The presets mode encodes once per preset, and lumaPsnr then
// decodes the finished file and compares it with the same pictures. An encode that reports failure
// ends the process with status 1, so no figures come from a partial file.
constexpr int kExportWidth = 1080, kExportHeight = 1920, kExportFps = 60;
constexpr std::int64_t kExportBitRate = 14'929'920; // 1080 x 1920 x 60 x 0.12
constexpr int kRecordWidth = 1920, kRecordHeight = 1080, kRecordFps = 30;
constexpr std::int64_t kRecordBitRate = 4'000'000;

// User plus system time of all threads in this process, encoder threads included. Child processes
// are not counted, which is why the ffmpeg run does its own accounting. Only the difference
// between two calls is of use.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Result of one encode. cpu / seconds is the average number of cores kept busy: 40 s of CPU in 10
// s is 4.00 cores.
struct Run {
    double seconds = 0;
    double cpu = 0;
    double megabits = 0; // average bit rate of the file
};

// Encodes `frames` pictures through MovieWriter as the export (offline) or the recorder
// (real time, never dropping: it waits for readiness) would.
Run encodeWithWriter(const fs::path& file, const VideoOutputSettings& settings, bool realTime,
                     int fps, int frames,
                     const std::function<std::shared_ptr<PixelBuffer>(int)>& picture) {
    fs::remove(file);
    // The clock covers setting up the writer through to finishing the file, as the ffmpeg figure
    // covers its whole process.
    const auto start = Clock::now();
    const double cpu0 = cpuSeconds();
    MovieWriter writer(file, realTime ? MovieFileType::quickTimeMovie : MovieFileType::mpeg4);
    writer.setShouldOptimizeForNetworkUse(!realTime);
    auto input = MovieWriterInput::video(settings);
    input->setExpectsMediaDataInRealTime(realTime);
    writer.add(input);
    if (!writer.startWriting()) {
        std::fprintf(stderr, "startWriting: %s\n", writer.error()->what());
        std::exit(1);
    }
    writer.startSession(MediaTime::zero());
    for (int i = 0; i < frames; ++i) {
        // Called inside the timed span, so whatever the callback does counts towards the run.
        // Callers that want the encoder alone pass pictures made beforehand.
        auto image = picture(i);
        // Polls until the input has room, so a slow encoder delays the loop instead of losing
        // pictures.
        while (!input->isReadyForMoreMediaData()) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        if (!input->append(SampleBuffer::withImage(image, MediaTime::make(i, fps)))) {
            std::fprintf(stderr, "append %d refused\n", i);
            std::exit(1);
        }
    }
    input->markAsFinished();
    // Ends the session one frame period after the last picture's time, so that picture keeps its
    // full duration: 600 pictures at 60 fps end at 10 s.
    writer.endSession(MediaTime::make(frames, fps));
    if (writer.finishWritingAndWait() != MovieWriter::Status::completed) {
        std::fprintf(stderr, "finish: %s\n", writer.error() ? writer.error()->what() : "?");
        std::exit(1);
    }
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpu = cpuSeconds() - cpu0;
    // Bytes to bits, divided by the length of the video and not by the encoding time: 18,750,000
    // bytes for 600 pictures at 60 fps is 15 Mbit/s. Container overhead is included.
    run.megabits = static_cast<double>(fs::file_size(file)) * 8 / (double(frames) / fps) / 1e6;
    return run;
}

// Runs the peer with the size, frame rate, bit rate and key frame interval that ratio gives
// MovieWriter, so a change to those settings has to be made on both sides or the two jobs stop
// being comparable.
Run encodeWithFfmpeg(const fs::path& raw, const fs::path& file, const std::string& preset,
                     int frames) {
    fs::remove(file);
    // The input loops without end over the raw file, and the -frames:v count is what stops it. The
    // scale filter does the conversion to limited-range BT.709 inside ffmpeg, so that work is part
    // of the peer's time too.
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f rawvideo -pix_fmt bgra -s " +
        std::to_string(kExportWidth) + "x" + std::to_string(kExportHeight) + " -framerate " +
        std::to_string(kExportFps) + " -stream_loop -1 -i '" + raw.string() + "' -frames:v " +
        std::to_string(frames) +
        " -vf scale=out_color_matrix=bt709:out_range=tv,format=yuv420p -c:v libx264 -preset " +
        preset + " -profile:v high -b:v " + std::to_string(kExportBitRate) + " -g 120" +
        " -color_primaries bt709 -color_trc bt709 -colorspace bt709 -movflags +faststart '" +
        file.string() + "'";
    const auto start = Clock::now();
    rusage before{};
    // This counter accumulates over every child already waited for, so a second round needs its
    // own starting point. std::system waits for the command, which puts its time into the reading
    // taken afterwards.
    getrusage(RUSAGE_CHILDREN, &before);
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", command.c_str());
        std::exit(1);
    }
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The microsecond difference may be negative, and the seconds make up for it: from 1.9 s to
    // 3.1 s is 2 - 0.8 = 1.2 s.
    run.cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) +
              (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
              (after.ru_utime.tv_usec - before.ru_utime.tv_usec + after.ru_stime.tv_usec -
               before.ru_stime.tv_usec) /
                  1e6;
    run.megabits =
        static_cast<double>(fs::file_size(file)) * 8 / (double(frames) / kExportFps) / 1e6;
    return run;
}

// Milliseconds per picture of BGRA to I420 BT.709: ours and swscale's.
std::pair<double, double> conversionCost(const PixelBuffer& picture) {
    const int w = picture.width(), h = picture.height();
    // The chroma planes get a spare w bytes beyond a quarter of the luma size, because odd
    // dimensions round up: the stride is (w + 1) / 2.
    std::vector<std::uint8_t> y(static_cast<std::size_t>(w) * h), u(y.size() / 4 + w), v(u.size());
    const YuvPlanes planes{y.data(), w, u.data(), (w + 1) / 2, v.data(), (w + 1) / 2};
    constexpr int kRounds = 30;
    auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        convertBGRAToI420BT709(picture.baseAddress(), picture.bytesPerRow(), w, h, planes);
    }
    const double ours =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kRounds;
    // Input and output have the same size, so swscale changes only the pixel format and does no
    // resizing of the picture.
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                                     nullptr, nullptr, nullptr);
    // Full-range input (1) to limited-range output (0) with the BT.709 table. Brightness 0 and 1
    // << 16 for contrast and saturation, which is 1.0 in 16.16 fixed point, leave the picture
    // unadjusted.
    sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    const std::uint8_t* src[1] = {picture.baseAddress()};
    const int srcStride[1] = {picture.bytesPerRow()};
    std::uint8_t* dst[3] = {y.data(), u.data(), v.data()};
    const int dstStride[3] = {w, (w + 1) / 2, (w + 1) / 2};
    // Restarted here so that creating the swscale context is not charged to the conversion.
    start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        sws_scale(sws, src, srcStride, 0, h, dst, dstStride);
    }
    const double swscale =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kRounds;
    sws_freeContext(sws);
    return {ours, swscale};
}

int ratio(const fs::path& work, int frames) {
    // One zoom cycle of 120 distinct pictures, looped: held in memory for MovieWriter and
    // written once as raw BGRA for ffmpeg (which reads it from the page cache).
    bench::ExportContent content(kExportWidth, kExportHeight, 120);
    std::vector<std::shared_ptr<PixelBuffer>> cycle;
    const fs::path raw = work / "frames.bgra";
    {
        // The enclosing block closes the stream, which flushes the last pictures to disk before
        // ffmpeg opens the file.
        std::ofstream out(raw, std::ios::binary);
        for (int i = 0; i < 120; ++i) {
            cycle.push_back(content.frame(i));
            // Written row by row because raw video has no padding between rows, whereas a buffer's
            // rows may be further apart than 1080 * 4 = 4320 bytes. One picture is 8,294,400
            // bytes, so the file comes to about 995 MB.
            for (int y = 0; y < kExportHeight; ++y) {
                out.write(reinterpret_cast<const char*>(cycle.back()->row(y)), kExportWidth * 4);
            }
        }
    }
    VideoOutputSettings settings;
    settings.width = kExportWidth;
    settings.height = kExportHeight;
    settings.averageBitRate = kExportBitRate;
    settings.expectedSourceFrameRate = kExportFps;
    // Matches -g 120 in the ffmpeg command: a key frame at least every 2 s at 60 fps.
    settings.maxKeyFrameInterval = 120;
    const std::string preset = kOfflineVideoPreset;

    // Alternate the two twice and keep each one's best, so that a burst of someone
    // else's work on the shared cores does not decide the ratio.
    Run ours{1e9}, peer{1e9};
    for (int round = 0; round < 2; ++round) {
        // The index wraps after 120 pictures, the same repetition ffmpeg gets by looping its
        // input.
        const Run a = encodeWithWriter(work / "ours.mp4", settings, false, kExportFps, frames,
                                       [&](int i) { return cycle[i % 120]; });
        const Run b = encodeWithFfmpeg(raw, work / "ffmpeg.mp4", preset, frames);
        std::printf("  round %d: MovieWriter %.2f s, ffmpeg %.2f s\n", round + 1, a.seconds,
                    b.seconds);
        if (a.seconds < ours.seconds) {
            ours = a;
        }
        if (b.seconds < peer.seconds) {
            peer = b;
        }
    }
    const auto [oursMs, swscaleMs] = conversionCost(*cycle[17]);
    std::printf("export encode: %d frames %dx%d @ %d fps, %.2f Mbit/s, x264 preset %s, "
                "%u cores\n",
                frames, kExportWidth, kExportHeight, kExportFps, kExportBitRate / 1e6,
                preset.c_str(), std::thread::hardware_concurrency());
    std::printf("  MovieWriter : %6.2f s  %6.1f fps  %.2f cores  %.2f Mbit/s\n", ours.seconds,
                frames / ours.seconds, ours.cpu / ours.seconds, ours.megabits);
    std::printf("  ffmpeg CLI  : %6.2f s  %6.1f fps  %.2f cores  %.2f Mbit/s\n", peer.seconds,
                frames / peer.seconds, peer.cpu / peer.seconds, peer.megabits);
    std::printf("  BGRA->I420 BT.709 per picture: ours %.2f ms (%s), swscale %.2f ms\n", oursMs,
                colorConversionUsesAVX2() ? "AVX2" : "portable", swscaleMs);
    // CPU time as a second view: it does not depend on how much of the machine other
    // work left to each of the two.
    std::printf("  CPU time ratio MovieWriter/ffmpeg: %.3f\n", ours.cpu / peer.cpu);
    // Below 1 means MovieWriter was faster: 10.4 s against 10 s gives 1.040 and prints PASS. The
    // verdict is text only; the function returns 0 either way.
    const double r = ours.seconds / peer.seconds;
    std::printf("ratio MovieWriter/ffmpeg time: %.3f (goal <= 1.05) %s\n", r,
                r <= 1.05 ? "PASS" : "FAIL");
    return 0;
}

// Mean luma PSNR of `file` against the source pictures, both through our BT.709
// conversion (the encoder's own input), so the figure is the codec's loss alone.
double lumaPsnr(const fs::path& file, int frames,
                const std::function<std::shared_ptr<PixelBuffer>(int)>& picture) {
    // The track is described by hand instead of being loaded from the file: encodeWithWriter adds
    // a single video input, so the video is stream 0.
    AssetTrack track;
    track.mediaType = MediaType::video;
    track.streamIndex = 0;
    StreamDecoder decoder(file, track);
    FramePtr frame = makeFrame();
    double total = 0;
    int count = 0;
    std::vector<std::uint8_t> y, u, v;
    // Pairs the i-th decoded frame with picture i, so frames must arrive in display order and none
    // may be missing in between. If the decoder ends early, the mean covers just the frames it
    // delivered.
    for (int i = 0; i < frames && decoder.nextFrame(frame.get()); ++i) {
        auto source = picture(i);
        const int w = source->width(), h = source->height();
        y.resize(static_cast<std::size_t>(w) * h);
        u.resize(static_cast<std::size_t>((w + 1) / 2) * ((h + 1) / 2));
        v.resize(u.size());
        convertBGRAToI420BT709(source->baseAddress(), source->bytesPerRow(), w, h,
                               {y.data(), w, u.data(), (w + 1) / 2, v.data(), (w + 1) / 2});
        double squared = 0;
        for (int row = 0; row < h; ++row) {
            // The decoder's rows may be padded, so they are stepped by linesize; the converted
            // luma is packed at w bytes per row.
            const std::uint8_t* a = frame->data[0] + row * frame->linesize[0];
            const std::uint8_t* b = y.data() + static_cast<std::size_t>(row) * w;
            for (int x = 0; x < w; ++x) {
                const double d = double(a[x]) - b[x];
                squared += d * d;
            }
        }
        // The floor keeps the division below finite when a picture is reproduced exactly. It caps
        // a picture at about 78.13 dB, from 65025 / 0.001.
        const double mse = std::max(squared / (double(w) * h), 1e-3);
        // Averages the decibel values of the pictures, which is not the same as taking the PSNR of
        // the pooled error.
        total += 10 * std::log10(255.0 * 255.0 / mse);
        ++count;
    }
    return count ? total / count : 0;
}

// Each half is skipped only when the other one is named exactly, so "both", or any other word,
// runs the two of them.
int presets(const fs::path& work, int frames, const std::string& only) {
    const char* names[] = {"superfast", "veryfast", "faster", "fast", "medium"};
    std::printf("x264 presets on %u cores, %d frames each; PSNR is mean luma PSNR (dB)\n",
                std::thread::hardware_concurrency(), frames);

    if (only != "export") {
        std::printf("recorder: %dx%d real-time input, %d fps, %.1f Mbit/s, screen scrolling half "
                    "the time, still otherwise\n",
                    kRecordWidth, kRecordHeight, kRecordFps, kRecordBitRate / 1e6);
        for (const char* name : names) {
            VideoOutputSettings settings;
            settings.width = kRecordWidth;
            settings.height = kRecordHeight;
            settings.averageBitRate = kRecordBitRate;
            settings.encoderPreset = name;
            bench::RecorderContent content(kRecordWidth, kRecordHeight);
            // Pictures are requested from the content while the clock runs, so the recorder's
            // speed includes producing them.
            const Run run = encodeWithWriter(work / "record.mov", settings, true, kRecordFps,
                                             frames, [&](int i) { return content.frame(i); });
            // A new object walks the sequence from picture 0 again, so the reference pictures do
            // not depend on any state the encoding pass left behind.
            bench::RecorderContent again(kRecordWidth, kRecordHeight);
            const double psnr =
                lumaPsnr(work / "record.mov", frames, [&](int i) { return again.frame(i); });
            std::printf("  %-9s %6.1f fps  %.2f cores  %5.2f Mbit/s  PSNR %.2f\n", name,
                        frames / run.seconds, run.cpu / run.seconds, run.megabits, psnr);
        }
    }
    if (only == "recorder") {
        return 0;
    }

    std::printf("export: %dx%d offline input, %d fps, %.2f Mbit/s, zooming card\n", kExportWidth,
                kExportHeight, kExportFps, kExportBitRate / 1e6);
    bench::ExportContent content(kExportWidth, kExportHeight, 120);
    for (const char* name : names) {
        VideoOutputSettings settings;
        settings.width = kExportWidth;
        settings.height = kExportHeight;
        settings.averageBitRate = kExportBitRate;
        settings.expectedSourceFrameRate = kExportFps;
        settings.maxKeyFrameInterval = 120;
        settings.encoderPreset = name;
        // Filled before the encode starts, so making the pictures stays out of the export's
        // timing. The same buffers serve as the PSNR reference afterwards.
        std::vector<std::shared_ptr<PixelBuffer>> cycle;
        for (int i = 0; i < 120; ++i) {
            cycle.push_back(content.frame(i));
        }
        const Run run = encodeWithWriter(work / "export.mp4", settings, false, kExportFps, frames,
                                         [&](int i) { return cycle[i % 120]; });
        const double psnr =
            lumaPsnr(work / "export.mp4", frames, [&](int i) { return cycle[i % 120]; });
        std::printf("  %-9s %6.1f fps  %.2f cores  %5.2f Mbit/s  PSNR %.2f\n", name,
                    frames / run.seconds, run.cpu / run.seconds, run.megabits, psnr);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ratio|presets WORKDIR [FRAMES]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const fs::path work = argv[2];
    fs::create_directories(work);
    if (mode == "ratio") {
        // 600 frames are 10 s of video at 60 fps, five passes through the 120-picture cycle.
        return ratio(work, argc > 3 ? std::atoi(argv[3]) : 600);
    }
    if (mode == "presets") {
        // 240 frames are 8 s at the recorder's 30 fps and 4 s at the export's 60 fps.
        return presets(work, argc > 3 ? std::atoi(argv[3]) : 240, argc > 4 ? argv[4] : "both");
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
