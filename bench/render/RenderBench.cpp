// SPDX-License-Identifier: GPL-3.0-or-later
// One output frame of PlioRenderer per format, for a 1080p and a 4K recording, with a
// click ring and the cursor on screen and the camera moving (the export's steady
// state), plus the editor preview at 0.37 scale. Budget: the export has to keep up
// with a 60 fps x264 encoder on two cores, so a frame should stay well under 16.7 ms. Construction
// (bitmaps, shadow blur, camera plan) is shown beside it. The peer is one masked pixman composite
// of a 1080p picture into the vertical card (the least any renderer of this frame has to do), timed
// alternately with the frames. Each figure is the median of a run of frames after a warm-up.
#include "render/PixmanImage.h"
#include "render/PlioRenderer.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double milliseconds(F&& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A desktop-like picture: text-sized stripes, flat panels, a gradient.
QImage recording(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(0xfff4f4f4);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(30, 60, 120));
    gradient.setColorAt(1, QColor(200, 120, 40));
    painter.fillRect(0, 0, width, height / 8, gradient);
    painter.setPen(QColor(20, 20, 20));
    for (int y = height / 6; y < height; y += 9) {
        painter.drawLine(width / 10, y, width * 9 / 10 - (y * 37) % (width / 3), y);
    }
    painter.fillRect(width / 2, height / 2, width / 3, height / 4, QColor(40, 140, 220));
    return image;
}

// Ten seconds of a pointer gliding across the screen, pressing every two seconds.
zin::Track track() {
    zin::Track track{.duration = 10, .width = 1920, .height = 1080};
    for (int i = 0; i * 0.016 <= 10; ++i) {
        const double t = i * 0.016;
        const bool down = static_cast<int>(t * 1000) % 2000 < 80;
        track.samples.push_back({t, 0.2 + 0.06 * t, 0.3 + 0.04 * t, down});
    }
    return track;
}

// One masked composite of a 1080p picture into the vertical card.
class Peer {
public:
    explicit Peer(const QImage& source)
        : m_source(source)
        , m_dest(1080, 1920, QImage::Format_ARGB32_Premultiplied)
        , m_mask(1080, 1920, QImage::Format_Alpha8) {
        m_dest.fill(0xff202040);
        m_mask.fill(0);
        QPainter painter(&m_mask);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath card;
        card.addRoundedRect(QRectF(40, 190, 1000, 1100), 36, 36);
        painter.fillPath(card, Qt::white);
    }

    void run() {
        const zin::PixmanImage src =
            zin::wrapPixels(PIXMAN_a8r8g8b8, m_source.width(), m_source.height(),
                            m_source.constBits(), m_source.bytesPerLine());
        const zin::PixmanImage mask = zin::wrapImage(m_mask);
        const zin::PixmanImage out =
            zin::wrapPixels(PIXMAN_a8r8g8b8, 1080, 1920, m_dest.bits(), m_dest.bytesPerLine());
        const double s = 981.818 / 1000;
        zin::setAffine(src.get(), s, 469.09 - 40 * s, s, -190 * s);
        pixman_image_set_filter(src.get(), PIXMAN_FILTER_BILINEAR, nullptr, 0);
        pixman_image_set_repeat(src.get(), PIXMAN_REPEAT_PAD);
        pixman_image_composite32(PIXMAN_OP_OVER, src.get(), mask.get(), out.get(), 40, 190, 40, 190,
                                 40, 190, 1000, 1100);
    }

private:
    const QImage& m_source;
    QImage m_dest;
    QImage m_mask;
};

struct Result {
    double build = 0;
    double frame = 0;
    double peer = 0;
};

// Frames and peer composites alternate, so that both see the same load on the machine.
Result measure(const QImage& source, zin::ExportFormat format, double scale, Peer& peer) {
    const zin::Track recordingTrack = track();
    const zin::ExportSettings settings{.format = format};
    const zin::Size size{static_cast<double>(source.width()), static_cast<double>(source.height())};
    Result result;
    result.build = 1e9;
    for (int i = 0; i < 3; ++i) {
        result.build =
            std::min(result.build, milliseconds([&] {
                         const zin::PlioRenderer renderer(size, recordingTrack, settings, scale);
                     }));
    }
    const zin::PlioRenderer renderer(size, recordingTrack, settings, scale);
    const zin::Size out = renderer.outputSize();
    QImage dest(static_cast<int>(out.width), static_cast<int>(out.height),
                QImage::Format_ARGB32_Premultiplied);
    const zin::MutableImageView destView{dest.bits(), dest.width(), dest.height(),
                                         dest.bytesPerLine()};
    const zin::ImageView sourceView{source.constBits(), source.width(), source.height(),
                                    source.bytesPerLine()};
    std::vector<double> frames;
    std::vector<double> peers;
    // From just before a press (t = 2.0) through its ring and zoom.
    for (int i = 0; i < 140; ++i) {
        const double t = 1.9 + i / 60.0;
        frames.push_back(milliseconds([&] { renderer.render(t, sourceView, destView); }));
        peers.push_back(milliseconds([&] { peer.run(); }));
    }
    frames.erase(frames.begin(), frames.begin() + 20);
    peers.erase(peers.begin(), peers.begin() + 20);
    result.frame = median(frames);
    result.peer = median(peers);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QImage hd = recording(1920, 1080);
    const QImage uhd = recording(3840, 2160);
    Peer peer(hd);
    struct Case {
        const char* name;
        const QImage* source;
        zin::ExportFormat format;
        double scale;
    };
    const Case cases[] = {
        {"1080p vertical  ", &hd, zin::ExportFormat::vertical, 1},
        {"1080p horizontal", &hd, zin::ExportFormat::horizontal, 1},
        {"1080p original  ", &hd, zin::ExportFormat::original, 1},
        {"4K    vertical  ", &uhd, zin::ExportFormat::vertical, 1},
        {"4K    horizontal", &uhd, zin::ExportFormat::horizontal, 1},
        {"4K    original  ", &uhd, zin::ExportFormat::original, 1},
        {"1080p vertical preview x0.37", &hd, zin::ExportFormat::vertical, 0.37},
    };
    for (const Case& c : cases) {
        const Result r = measure(*c.source, c.format, c.scale, peer);
        std::printf("%s  frame %6.2f ms = %5.2fx the peer (%.2f ms)   build %6.1f ms\n", c.name,
                    r.frame, r.frame / r.peer, r.peer, r.build);
    }
    return 0;
}
