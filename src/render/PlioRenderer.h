// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Geometry.h"
#include "camera/CameraPath.h"
#include "camera/ExportSettings.h"
#include "camera/QuayLayout.h"
#include "recording/RecordingEdits.h"
#include "recording/Track.h"
#include "render/FramePlan.h"
#include "render/ImageView.h"
#include "render/PixmanImage.h"

#include <QImage>

#include <vector>

namespace zin {

// Composes output frames of one recording with one set of export settings: the
// recorded picture cropped and scaled by the camera path into the canvas card, click
// rings and the smoothed cursor over it, the card rounded and set on the gradient
// background with its shadow (framed formats), or filling the canvas (original).
//
// Everything constant is prepared by the constructor; a frame is a plan (plan(): the
// crop, ring and cursor placement for a time) and its execution (render(): a few
// pixman composites). Rendering allocates no bitmaps, apart from a per-thread scratch
// buffer for the prefiltered levels of sources drawn at less than 2/3 of their size,
// which grows once and is reused.
//
// Immutable after construction: every const member may run on any number of threads
// at once (the preview's decode thread and the export's thread share nothing but the
// renderer). Not copyable; share it by (shared) pointer.
class PlioRenderer {
public:
    // Where the arrow's tip lies in cursorImage(), pixels from the top left (the point
    // (4, 92) counted from the bottom left).
    static constexpr Point cursorTip{4, 4};

    // Plans the camera (CameraPlanner::plan at 60 keys a second with
    // settings.camera()), takes the track's press times, and draws the background,
    // card mask, cursor and ring bitmaps. Background preset: settings.background
    // clamped into SettingsTable::background's range.
    //
    // `outputScale` in (0, 1] renders the same frame with fewer pixels (the editor's
    // preview): output size = canvas size * outputScale rounded, the card and every
    // drawn size scaled alike (the card snapped to whole pixels). Export uses 1, where
    // the output is exactly the canvas.
    //
    // Blocking: about 0.1 s at full size (mostly the shadow blur), under 10 ms at a
    // preview scale around 0.4. Throws std::invalid_argument when `outputScale` is not
    // in (0, 1] or the output would be smaller than 1 x 1 or larger than 16384 on a side
    // (a recording under 2 px wide or high in the original format); std::bad_alloc
    // when memory runs out.
    PlioRenderer(Size source, const Track& track, const ExportSettings& settings,
                 double outputScale = 1);
    // The same with the user's edits of the recording: the camera zooms on edits.zooms
    // when there is such a list, instead of the automatic intervals. The camera is
    // planned over the whole recording whatever the trim, which is the export's: a
    // frame at a time is the same frame in a trimmed clip and in the whole one.
    PlioRenderer(Size source, const Track& track, const ExportSettings& settings,
                 const RecordingEdits& edits, double outputScale = 1);

    PlioRenderer(const PlioRenderer&) = delete;
    PlioRenderer& operator=(const PlioRenderer&) = delete;

    Size source() const { return m_source; }          // as passed
    const Canvas& canvas() const { return m_canvas; } // for the format, unscaled
    const ExportSettings& settings() const { return m_settings; }
    const CameraPath& path() const { return m_path; }
    const std::vector<double>& clicks() const { return m_clicks; } // press times, in order
    double outputScale() const { return m_outputScale; }

    // Pixel size of every rendered frame: whole numbers, the canvas size at scale 1.
    Size outputSize() const {
        return {static_cast<double>(m_width), static_cast<double>(m_height)};
    }
    // Where the picture goes in the output, whole pixels (canvas.card at scale 1).
    Rect outputCard() const { return m_card; }

    // The prepared bitmaps (top-left origin, ARGB32_Premultiplied). background() has the
    // output size (until keepChangingBackgroundOnly()); cursorImage() is 64 x 96 with its
    // tip at cursorTip.
    const QImage& background() const { return m_background; }
    const QImage& cursorImage() const { return m_cursorLevels.front(); }

    // The plan of the output frame at `t` seconds for a recorded frame of `frame` pixels
    // (the frame's own size, which need not be source()). Any thread.
    FramePlan plan(double t, Size frame) const;

    // Executes `plan` over `source` into `dest`, writing every pixel of `dest` (opaque).
    // `source` must have the size the plan was made for; its alpha is ignored (video
    // frames are opaque). `dest` must have outputSize(); both strides positive
    // multiples of 4, both pointers 4-byte aligned, and the two must not overlap.
    // Throws std::invalid_argument otherwise, before touching `dest`. Any thread.
    void render(const FramePlan& plan, const ImageView& source, const MutableImageView& dest) const;

    // plan() for the source's size, then render().
    void render(double t, const ImageView& source, const MutableImageView& dest) const;

    // The pixels that can differ from one frame to the next, [x0, x1) x [y0, y1) of the
    // output: the card in a framed canvas (what lies around it is the same background
    // in every frame), the whole output otherwise.
    using Area = PixelArea;
    Area changingArea() const;
    // The pixels of the recorded frame that render(plan, ...) reads, [x0, x1) x
    // [y0, y1) of plan.source: the crop with room for the filter's taps (and the
    // halvings' boxes), at least the nearest row and column when the crop lies outside
    // the frame; empty when the plan draws no picture. Pixels outside it may hold
    // anything: the frame rendered is the same.
    Area sourceArea(const FramePlan& plan) const;
    // As render(), into a `dest` that already holds a frame render() made: writes only
    // changingArea(), leaving the rest as it is (which is what render() would write
    // there). Same checks and throws as render().
    void renderChanging(const FramePlan& plan, const ImageView& source,
                        const MutableImageView& dest) const;

    // Lets go of the background outside changingArea(), which only render() needs:
    // renderChanging() reads the background inside it alone. For an exporter that renders
    // its first frame whole and every later one into the same canvas; render() throws
    // std::logic_error afterwards (in a framed canvas). Not while another thread uses the
    // renderer.
    void keepChangingBackgroundOnly();

    // Part of a recorded frame: `view` holds the pixels of plan.source from (x, y) on.
    // Rendering from a part that lies inside the frame and holds sourceArea(plan) gives
    // the same frame as rendering from the whole one, so a caller that converts pictures
    // for the renderer needs to keep only that much.
    struct SourcePart {
        ImageView view;
        int x = 0;
        int y = 0;
    };
    // render() and renderChanging() from such a part. Throws std::invalid_argument as
    // they do, and for a part that lies outside plan.source or lacks sourceArea(plan).
    void render(const FramePlan& plan, const SourcePart& source,
                const MutableImageView& dest) const;
    void renderChanging(const FramePlan& plan, const SourcePart& source,
                        const MutableImageView& dest) const;

    // The frame at `t` as a new image of outputSize(), ARGB32_Premultiplied. Allocates
    // the image: for tests and one-off frames; repeated callers render into their own
    // buffers.
    QImage image(double t, const ImageView& source) const;

private:
    // A corner of the card where the rounded mask is partial: the background comes back
    // through `outside` (Alpha8, 255 minus the card's coverage) at (x, y) in the output.
    struct CornerPatch {
        int x = 0;
        int y = 0;
        QImage outside;
    };

    void copyBackground(const MutableImageView& dest, bool insideCard) const;
    void renderInto(const FramePlan& plan, const SourcePart& source, const MutableImageView& dest,
                    bool backgroundInPlace) const;
    // Whether a picture shows: a card of a pixel or more and a crop of finite, positive size.
    bool showsCrop(const CropRect& crop) const;
    bool drawPicture(const FramePlan& plan, const SourcePart& source, pixman_image_t* dest) const;

    Size m_source;
    Canvas m_canvas;
    ExportSettings m_settings;
    CameraPath m_path;
    std::vector<double> m_clicks;
    // The presses that get a ring, in order: of presses closer than an output frame
    // apart only the first, since the others would draw the same ring again. At most
    // a ring's lifetime times the frame rate of them overlap any frame.
    std::vector<double> m_ringTimes;
    double m_outputScale = 1;
    int m_width = 0;
    int m_height = 0;
    Rect m_card;
    double m_cursorHeight = 0; // d in output pixels
    QImage m_background;       // null when the canvas is not framed
    // Where m_background's first pixel lies in the output: (0, 0) while it is whole, the
    // card's corner once keepChangingBackgroundOnly() cut it to the card.
    int m_backgroundX = 0;
    int m_backgroundY = 0;
    bool m_backgroundWhole = true;
    std::vector<CornerPatch> m_corners;
    std::vector<QImage> m_cursorLevels; // cursor bitmap, then its halvings
    std::vector<QImage> m_ringLevels;   // ring bitmap, then its halvings
};

} // namespace zin
