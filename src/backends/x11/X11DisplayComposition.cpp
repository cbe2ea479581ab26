// SPDX-License-Identifier: GPL-3.0-or-later
#include "backends/x11/X11DisplayComposition.h"

#include "backends/x11/X11ScreenCaptureBackend.h"

#include <xcb/composite.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace zin {

X11DisplayComposition::X11DisplayComposition(X11Connection& x,
                                             std::vector<RunningApplication> excluded)
    : m_x(x)
    , m_excluded(std::move(excluded)) {}

X11DisplayComposition::~X11DisplayComposition() {
    if (m_composed != XCB_NONE) {
        xcb_free_pixmap(m_x.get(), m_composed);
    }
}

std::set<xcb_window_t> X11DisplayComposition::excludedTopLevels(const SourceRect& r) {
    std::set<std::string> bundles;
    for (const RunningApplication& a : m_excluded) {
        bundles.insert(a.bundleIdentifier);
    }
    const ScreenRect source{double(r.x), double(r.y), double(r.width), double(r.height)};
    std::set<xcb_window_t> topLevels;
    for (const Window& w :
         x11::listWindows(m_x, DesktopWindows::included, WindowListing::onScreenOnly)) {
        if (w.owningApplication && bundles.count(w.owningApplication->bundleIdentifier) &&
            w.frame.intersects(source)) {
            if (std::optional<xcb_window_t> t = x11::topLevelOf(m_x, w.windowID)) {
                topLevels.insert(*t);
            }
        }
    }
    return topLevels;
}

xcb_drawable_t X11DisplayComposition::source(const SourceRect& r) {
    const xcb_window_t root = m_x.root();
    if (m_excluded.empty()) {
        return root;
    }
    const std::set<xcb_window_t> excluded = excludedTopLevels(r);
    if (excluded.empty()) {
        return root; // nothing to leave out on this monitor now: the screen as it is
    }
    xcb_connection_t* c = m_x.get();
    const std::uint8_t depth = m_x.screen().root_depth;
    const ScreenRect source{double(r.x), double(r.y), double(r.width), double(r.height)};

    // The shown top-levels, bottom to top, and which of them are ours to leave out.
    struct TopLevel {
        xcb_window_t window;
        ScreenRect frame;
        std::uint8_t depth;
        bool leftOut;
    };
    std::vector<TopLevel> topLevels;
    XcbReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int n = xcb_query_tree_children_length(tree.get());
        std::vector<xcb_get_window_attributes_cookie_t> attributes;
        std::vector<xcb_get_geometry_cookie_t> geometries;
        std::vector<xcb_get_property_cookie_t> pids;
        for (int i = 0; i < n; ++i) {
            attributes.push_back(xcb_get_window_attributes(c, children[i]));
            geometries.push_back(xcb_get_geometry(c, children[i]));
            pids.push_back(x11::getProperty(c, children[i], m_x.atom(X11Atom::netWmPid), 1));
        }
        std::set<std::uint32_t> excludedPids;
        for (const RunningApplication& a : m_excluded) {
            if (a.processID != 0) {
                excludedPids.insert(std::uint32_t(a.processID));
            }
        }
        for (int i = 0; i < n; ++i) {
            XcbReply<xcb_get_window_attributes_reply_t> a(
                xcb_get_window_attributes_reply(c, attributes[i], nullptr));
            XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, geometries[i], nullptr));
            XcbReply<xcb_get_property_reply_t> pid(xcb_get_property_reply(c, pids[i], nullptr));
            if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE ||
                a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) {
                continue;
            }
            const ScreenRect frame{double(g->x), double(g->y),
                                   double(g->width + 2 * g->border_width),
                                   double(g->height + 2 * g->border_width)};
            if (!frame.intersects(source)) {
                continue;
            }
            // Pop-ups of an excluded application (menus, tooltips) bypass the window
            // manager; they are known by their process.
            const std::vector<std::uint32_t> p = x11::cardinals(pid.get());
            const bool leftOut = excluded.count(children[i]) != 0 ||
                                 (a->override_redirect && !p.empty() && excludedPids.count(p[0]));
            topLevels.push_back({children[i], frame, g->depth, leftOut});
        }
    }
    // Where our windows are, in the composition's coordinates: the only places redrawn.
    std::vector<xcb_rectangle_t> ours;
    for (const TopLevel& t : topLevels) {
        if (t.leftOut) {
            ours.push_back({std::int16_t(t.frame.x - r.x), std::int16_t(t.frame.y - r.y),
                            std::uint16_t(t.frame.width), std::uint16_t(t.frame.height)});
        }
    }
    if (ours.empty()) {
        return root;
    }

    if (m_composed == XCB_NONE || m_width != r.width || m_height != r.height) {
        if (m_composed != XCB_NONE) {
            xcb_free_pixmap(c, m_composed);
        }
        m_composed = xcb_generate_id(c);
        xcb_create_pixmap(c, depth, m_composed, root, std::uint16_t(r.width),
                          std::uint16_t(r.height));
        m_width = r.width;
        m_height = r.height;
    }
    // A GC for this composition only: copies ignore graphics exposures, and copies from
    // the root include its children.
    const xcb_gcontext_t gc = xcb_generate_id(c);
    std::vector<ScreenRect> frames;
    for (const TopLevel& t : topLevels) {
        frames.push_back(t.frame);
    }
    const std::uint32_t values[] = {desktopColour(r, frames), XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS,
                                    0};
    xcb_create_gc(c, gc, m_composed,
                  XCB_GC_FOREGROUND | XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES, values);

    // The screen as the user sees it: the desktop's real picture, whoever draws it (the
    // root's own colour, a desktop window, a compositing manager)...
    xcb_copy_area(c, root, m_composed, gc, std::int16_t(r.x), std::int16_t(r.y), 0, 0,
                  std::uint16_t(r.width), std::uint16_t(r.height));
    // ...redrawn only where our windows are: the desktop's background, then every other
    // shown top-level, bottom to top, from its own (redirected) pixmap.
    xcb_set_clip_rectangles(c, XCB_CLIP_ORDERING_UNSORTED, gc, 0, 0, std::uint32_t(ours.size()),
                            ours.data());
    const xcb_rectangle_t all{0, 0, std::uint16_t(r.width), std::uint16_t(r.height)};
    xcb_poly_fill_rectangle(c, m_composed, gc, 1, &all);
    // The desktop background, when a program set one in the usual property.
    const xcb_atom_t rootPixmapAtom = m_x.atom(X11Atom::xrootpmapId);
    if (rootPixmapAtom != XCB_ATOM_NONE) {
        XcbReply<xcb_get_property_reply_t> p(xcb_get_property_reply(
            c, xcb_get_property(c, 0, root, rootPixmapAtom, XCB_ATOM_PIXMAP, 0, 1), nullptr));
        const std::vector<std::uint32_t> pixmaps = x11::cardinals(p.get());
        if (!pixmaps.empty() && pixmaps[0] != XCB_NONE) {
            xcb_copy_area(c, pixmaps[0], m_composed, gc, std::int16_t(r.x), std::int16_t(r.y), 0, 0,
                          std::uint16_t(r.width), std::uint16_t(r.height));
        }
    }
    for (const TopLevel& t : topLevels) {
        if (t.leftOut) {
            continue;
        }
        const auto dx = std::int16_t(t.frame.x - r.x);
        const auto dy = std::int16_t(t.frame.y - r.y);
        const auto w = std::uint16_t(t.frame.width);
        const auto h = std::uint16_t(t.frame.height);
        if (t.depth == depth) {
            const xcb_pixmap_t pixmap = xcb_generate_id(c);
            xcb_composite_name_window_pixmap(c, t.window, pixmap);
            xcb_copy_area(c, pixmap, m_composed, gc, 0, 0, dx, dy, w, h);
            xcb_free_pixmap(c, pixmap);
        } else {
            // A window of another depth (with alpha) cannot be copied into the
            // composition; what the screen shows there stands in for it.
            xcb_copy_area(c, root, m_composed, gc, std::int16_t(t.frame.x), std::int16_t(t.frame.y),
                          dx, dy, w, h);
        }
    }
    xcb_free_gc(c, gc);
    return m_composed;
}

std::uint32_t X11DisplayComposition::desktopColour(const SourceRect& r,
                                                   const std::vector<ScreenRect>& covered) {
    // The root's own colour where no window covers it, looked at in the source's corners
    // and centre; black when windows cover all of them.
    const double x0 = r.x;
    const double y0 = r.y;
    const double x1 = r.x + r.width - 1;
    const double y1 = r.y + r.height - 1;
    const std::pair<double, double> spots[] = {
        {x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}, {(x0 + x1) / 2, (y0 + y1) / 2}};
    const std::optional<X11PixelLayout> layout = m_x.pixelLayout(m_x.screen().root_depth);
    for (const auto& [x, y] : spots) {
        const bool underAWindow =
            std::any_of(covered.begin(), covered.end(), [&](const ScreenRect& f) {
                return x >= f.x && x < f.x + f.width && y >= f.y && y < f.y + f.height;
            });
        if (underAWindow || !layout || layout->bitsPerPixel != 32) {
            continue;
        }
        xcb_connection_t* c = m_x.get();
        XcbReply<xcb_get_image_reply_t> image(
            xcb_get_image_reply(c,
                                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_x.root(),
                                              std::int16_t(x), std::int16_t(y), 1, 1, ~0u),
                                nullptr));
        if (image && xcb_get_image_data_length(image.get()) >= 4) {
            std::uint32_t pixel = 0;
            std::memcpy(&pixel, xcb_get_image_data(image.get()), 4);
            return pixel;
        }
    }
    return m_x.screen().black_pixel;
}

} // namespace zin
