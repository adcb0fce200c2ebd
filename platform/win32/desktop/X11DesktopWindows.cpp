// The top-level windows of the X server: EWMH's hints where a window manager keeps them, the core
// protocol's tree otherwise; pictures through the Composite extension (the pixels the server keeps for a
// redirected window) or copies of the screen.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/text/Encoding.h"
#include "platform/win32/desktop/DesktopWindows.h"
#include "platform/win32/desktop/X11Connection.h"

namespace win32 {
namespace {

// A title is read up to this many characters; an icon property up to this many values.
constexpr std::size_t kMaxTitle = 1024;
// Xlib counts a property's length in 32-bit units, so this allows 16 MB on the wire.
constexpr long kMaxIconValues = 4 * 1024 * 1024;
constexpr long kMaxWindows = 65536;

// One property's values (format 32 as longs, 8 as bytes); empty when absent or of another type.
struct Property {
    Atom type = None;
    int format = 0;
    // Xlib delivers format 32 as C longs, 8 bytes each on 64-bit Linux, with one 32-bit value in
    // each.
    std::vector<unsigned long> longs;
    std::string bytes;
};

// Another program's window can vanish between two requests, so a failed request here means "no
// such window" or "no such value" and is answered with false or an empty result.
class X11DesktopWindows : public IDesktopWindows {
public:
    explicit X11DesktopWindows(std::unique_ptr<X11Connection> x) : m_x(std::move(x)) {
        const char* names[] = {"_NET_SUPPORTING_WM_CHECK", "_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST",
                               "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
                               "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR",
                               "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ",
                               "_NET_WM_PID", "_NET_WM_ICON", "WM_STATE", "_NET_ACTIVE_WINDOW"};
        // Catches a name added on one side only; the order of the two lists is not checked and has
        // to be kept by hand.
        static_assert(sizeof names / sizeof names[0] == sizeof(Atoms) / sizeof(Atom));
        Atom atoms[sizeof names / sizeof names[0]];
        // One call interns all the names together. False creates those the server does not know
        // yet, so none comes back as None.
        XInternAtoms(m_x->Get(), const_cast<char**>(names), static_cast<int>(sizeof names / sizeof names[0]), False, atoms);
        std::memcpy(&m_atoms, atoms, sizeof atoms);
        int event = 0, error = 0;
        // Tells only that the extension is there; whether a given window is redirected shows when
        // its pixmap is named.
        m_composite = XCompositeQueryExtension(m_x->Get(), &event, &error) != False;
    }

    bool TopLevelWindows(std::vector<DesktopWindowInfo>& out) override {
        out.clear();
        std::vector<unsigned long> windows;
        bool managed = WindowManagerRuns();
        if (managed) {
            // The stacking list is preferred because its order is the one promised to the caller;
            // the plain client list is the fallback. If both are empty the result is an empty list
            // and still true: the root's children are not tried under a window manager.
            windows = Get(m_x->Root(), m_atoms.clientListStacking, XA_WINDOW, kMaxWindows).longs;
            if (windows.empty()) windows = Get(m_x->Root(), m_atoms.clientList, XA_WINDOW, kMaxWindows).longs;
        }
        if (!managed) {
            // the root's children that show, bottom first
            Window rootReturn = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(m_x->Get(), m_x->Root(), &rootReturn, &parent, &children, &count)) return false;
            for (unsigned i = 0; i < count; ++i) {
                XWindowAttributes a;
                // Input-only windows have no pixels, so they are left out along with the unmapped
                // ones.
                if (Attributes(children[i], a) && a.map_state == IsViewable && a.c_class == InputOutput)
                    windows.push_back(children[i]);
            }
            if (children) XFree(children);
        }
        // The stacking list and XQueryTree both start at the bottom: A, B, C with C on top becomes
        // C, B, A.
        std::reverse(windows.begin(), windows.end());  // topmost first
        for (unsigned long w : windows) {
            DesktopWindowInfo info;
            // A window that went away since the list was read is left out without failing the
            // whole call.
            if (Describe(w, managed, info)) out.push_back(std::move(info));
        }
        return true;
    }

    bool WindowState(std::uint64_t id, DesktopWindowState& state) override {
        XWindowAttributes a;
        if (!Attributes(id, a)) return false;
        Window child = 0;
        int x = 0, y = 0;
        // The position in the attributes is relative to the parent, which is often the window
        // manager's frame. Translating the window's own corner to the root gives screen
        // coordinates: a frame at 100,80 with the client at 4,24 inside it gives 104,104.
        if (!XTranslateCoordinates(m_x->Get(), id, a.root, 0, 0, &x, &y, &child)) return false;
        state.rect = RECT{x, y, x + a.width, y + a.height};
        std::vector<unsigned long> net = Get(id, m_atoms.wmState, XA_ATOM, 64).longs;
        auto has = [&net](Atom atom) { return std::find(net.begin(), net.end(), atom) != net.end(); };
        // Either sign is enough: the WM_STATE property or the hidden state among the EWMH ones.
        state.minimised = Iconic(id) || has(m_atoms.stateHidden);
        state.maximised = has(m_atoms.maximizedVert) && has(m_atoms.maximizedHorz);
        // A minimised window is usually unmapped, so the map state alone would make it look gone.
        state.visible = a.map_state == IsViewable || state.minimised;
        return true;
    }

    // True means that the request was sent, not that the window is back: the window manager acts
    // later and may refuse.
    bool Restore(std::uint64_t id) override {
        XWindowAttributes a;
        if (!Attributes(id, a)) return false;
        if (!WindowManagerRuns()) {
            XMapRaised(m_x->Get(), id);
            // Xlib buffers requests; without the flush this one could wait until some later call
            // on the connection.
            XFlush(m_x->Get());
            return true;
        }
        // EWMH activation, as a pager asks for it: the window manager restores, raises and focuses it
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = id;
        e.xclient.message_type = m_atoms.activeWindow;
        e.xclient.format = 32;
        // 2 names a pager as the source of the request, acting for the user; window managers may
        // be stricter with a request from an ordinary application.
        e.xclient.data.l[0] = 2;
        e.xclient.data.l[1] = CurrentTime;
        // Sent to the root with the substructure masks, because that is where a window manager
        // listens for such requests.
        XSendEvent(m_x->Get(), m_x->Root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XFlush(m_x->Get());
        return true;
    }

    bool WindowPicture(std::uint64_t id, DesktopPicture& out) override {
        XWindowAttributes a;
        if (!Attributes(id, a) || a.map_state != IsViewable || a.width <= 0 || a.height <= 0) return false;
        // a redirected window's own pixels, whatever covers it
        if (m_composite) {
            Pixmap pixmap = None;
            // Naming fails for a window that is not redirected, as is usual without a compositor;
            // the screen copy below then takes over.
            bool named = m_x->Checked([&] { pixmap = XCompositeNameWindowPixmap(m_x->Get(), id); });
            if (named && pixmap != None) {
                // Only a window of depth 32 has alpha of its own; in any other the top byte means
                // nothing.
                bool ok = Read(pixmap, 0, 0, a.width, a.height, a.depth == 32, out, a.visual);
                // The named pixmap is ours to release, whether the read succeeded or not.
                m_x->Checked([&] { XFreePixmap(m_x->Get(), pixmap); });
                if (ok) return true;
            } else if (pixmap != None) {
                // The id is chosen on the client's side, so it can be set although the server
                // refused the request. Checked absorbs the error that freeing it may then cause.
                m_x->Checked([&] { XFreePixmap(m_x->Get(), pixmap); });
            }
        }
        // else what the screen shows of it
        DesktopWindowState state;
        // This copy includes whatever covers the window and is cut to the screen, so it can be
        // smaller than the window.
        if (!WindowState(id, state)) return false;
        return ScreenPicture(state.rect, out);
    }

    bool WindowIcon(std::uint64_t id, DesktopPicture& out) override {
        std::vector<unsigned long> v = Get(id, m_atoms.wmIcon, XA_CARDINAL, kMaxIconValues).longs;
        return PickWindowIcon(v.data(), v.size(), out);
    }

    bool ScreenPicture(const RECT& rect, DesktopPicture& out) override {
        XWindowAttributes root;
        if (!Attributes(m_x->Root(), root)) return false;
        // XGetImage fails for an area that reaches outside the screen, hence the cut. On a screen
        // 1920 wide, a rect from 1800 to 2100 gives a picture 120 wide. The picture starts at the
        // cut corner, so with a left of -50 its first column is screen column 0.
        const int left = std::max<int>(rect.left, 0), top = std::max<int>(rect.top, 0);
        const int right = std::min<int>(rect.right, root.width), bottom = std::min<int>(rect.bottom, root.height);
        if (right <= left || bottom <= top) return false;
        return Read(m_x->Root(), left, top, right - left, bottom - top, false, out);
    }

    std::uint64_t ScreenRoot() override { return m_x->Root(); }

    const std::string& DisplayName() const { return m_x->Name(); }

private:
    // The root names a check window, and that window has to name itself in the same property. The
    // second step exposes a property left behind by a window manager that has ended: its window is
    // gone, so the read comes back empty.
    bool WindowManagerRuns() {
        std::vector<unsigned long> check = Get(m_x->Root(), m_atoms.wmCheck, XA_WINDOW, 1).longs;
        if (check.empty()) return false;
        std::vector<unsigned long> self = Get(check[0], m_atoms.wmCheck, XA_WINDOW, 1).longs;
        return !self.empty() && self[0] == check[0];
    }

    // Both the error count and the returned status have to be good; `a` is to be used only after
    // true.
    bool Attributes(Window w, XWindowAttributes& a) {
        bool got = false;
        return m_x->Checked([&] { got = XGetWindowAttributes(m_x->Get(), w, &a) != 0; }) && got;
    }

    // Reads from the start of the property and cuts it at maxValues units of 32 bits. A missing
    // window, a missing property and a wrong type all look the same to the caller: no longs and no
    // bytes.
    Property Get(Window w, Atom property, Atom type, long maxValues) {
        Property p;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        int status = BadImplementation;
        m_x->Checked([&] {
            status = XGetWindowProperty(m_x->Get(), w, property, 0, maxValues, False, type, &p.type, &p.format, &count,
                                        &after, &data);
        });
        if (status == Success && data && p.type == type) {
            if (p.format == 32) {
                // The cast has to be to long and not to a 32-bit type, which would take the halves
                // of each 8-byte value for separate ones.
                auto* values = reinterpret_cast<unsigned long*>(data);
                p.longs.assign(values, values + count);
            } else if (p.format == 8) {
                p.bytes.assign(reinterpret_cast<char*>(data), count);
            }
        }
        // Xlib's buffer is released even when its type or format was not wanted.
        if (data) XFree(data);
        return p;
    }

    bool Iconic(Window w) {
        // This property's type is the WM_STATE atom itself, so the same atom is passed twice; the
        // first value is the state.
        std::vector<unsigned long> state = Get(w, m_atoms.icccmState, m_atoms.icccmState, 2).longs;
        return !state.empty() && state[0] == IconicState;
    }

    std::u16string Title(Window w) {
        // The limit counts 4-byte units, so up to 4096 bytes of UTF-8 are read; the cut to 1024
        // UTF-16 units comes after the conversion.
        Property utf8 = Get(w, m_atoms.netWmName, m_atoms.utf8String, static_cast<long>(kMaxTitle));
        std::string text = utf8.bytes;
        if (text.empty()) {
            XTextProperty prop{};
            bool got = false;
            m_x->Checked([&] { got = XGetWMName(m_x->Get(), w, &prop) != 0; });
            if (got && prop.value) {
                char** list = nullptr;
                int n = 0;
                // A positive result is the number of characters that could not be converted, and
                // the text is still usable; only negative results are failures.
                if (Xutf8TextPropertyToTextList(m_x->Get(), &prop, &list, &n) >= Success && list) {
                    if (n > 0 && list[0]) text = list[0];
                    XFreeStringList(list);
                }
            }
            if (prop.value) XFree(prop.value);
        }
        std::u16string title = encoding::Utf8ToUtf16(text);
        if (title.size() > kMaxTitle) title.resize(kMaxTitle);
        return title;
    }

    // Fills one entry of the list. Only missing attributes make it fail: any other property that
    // cannot be read leaves its empty or zero value.
    bool Describe(Window w, bool managed, DesktopWindowInfo& info) {
        XWindowAttributes a;
        if (!Attributes(w, a)) return false;  // gone meanwhile
        info.id = w;
        info.title = Title(w);
        Window owner = None;
        m_x->Checked([&] {
            if (!XGetTransientForHint(m_x->Get(), w, &owner)) owner = None;
        });
        info.owner = owner;
        std::vector<unsigned long> types = Get(w, m_atoms.windowType, XA_ATOM, 16).longs;
        std::vector<unsigned long> states = Get(w, m_atoms.wmState, XA_ATOM, 64).longs;
        bool skip = std::find(states.begin(), states.end(), m_atoms.skipTaskbar) != states.end();
        // The first type is the one the program prefers, so the rest are not looked at. A window
        // without a type counts as ordinary.
        bool ordinary = types.empty() || types[0] == m_atoms.typeNormal || types[0] == m_atoms.typeDialog;
        // popups placed by their program (menus, tool tips, tool bars) are no task bar's business
        info.toolWindow = !ordinary || skip || a.override_redirect;
        std::vector<unsigned long> pid = Get(w, m_atoms.pid, XA_CARDINAL, 1).longs;
        // The number is what the window's program wrote into the property; the server does not
        // supply it.
        info.pid = pid.empty() ? 0 : static_cast<std::uint32_t>(pid[0]);
        // Without a window manager nothing keeps minimised windows, so a leftover state on the
        // window is ignored.
        info.minimised = managed && (Iconic(w) || std::find(states.begin(), states.end(), m_atoms.stateHidden) != states.end());
        info.visible = a.map_state == IsViewable || info.minimised;
        return true;
    }

    // Pixels of a drawable's area; `alpha` keeps the drawable's own alpha (a 32-bit window), else opaque.
    // A pixmap's image knows no colour masks: those of `visual` (the window it was named for) stand in.
    bool Read(Drawable d, int x, int y, int width, int height, bool alpha, DesktopPicture& out, Visual* visual = nullptr) {
        XImage* image = nullptr;
        // The image stays null when the drawable is gone or the area does not fit in it.
        m_x->Checked([&] { image = XGetImage(m_x->Get(), d, x, y, width, height, AllPlanes, ZPixmap); });
        if (!image) return false;
        if (!image->red_mask && !image->green_mask && !image->blue_mask) {
            Visual* v = visual ? visual : DefaultVisual(m_x->Get(), DefaultScreen(m_x->Get()));
            image->red_mask = v->red_mask;
            image->green_mask = v->green_mask;
            image->blue_mask = v->blue_mask;
        }
        out.width = width;
        out.height = height;
        // Widened before the multiplication, so that a large area does not overflow int.
        out.bgra.resize(static_cast<std::size_t>(width) * height);
        // True when the server's words already have the layout of DesktopPicture; rows can then be
        // read as 32-bit words instead of through XGetPixel.
        const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
                            image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
        for (int row = 0; row < height; ++row) {
            std::uint32_t* to = out.bgra.data() + static_cast<std::size_t>(row) * width;
            if (direct) {
                // Rows can be padded, so each start is taken from bytes_per_line and not from the
                // width.
                const auto* from = reinterpret_cast<const std::uint32_t*>(image->data + static_cast<std::size_t>(row) * image->bytes_per_line);
                for (int col = 0; col < width; ++col) to[col] = alpha ? Unpremultiply(from[col]) : (from[col] | 0xFF000000u);
            } else {
                for (int col = 0; col < width; ++col) {
                    unsigned long p = XGetPixel(image, col, row);
                    // Scales a channel of any width to 0..255. With a red mask of 0xF800 the shift
                    // is 11 and the maximum 31, so a stored 16 becomes 16 * 255 / 31 = 131. An
                    // empty mask has to leave first: counting its trailing zeros is undefined.
                    auto channel = [p](unsigned long mask) {
                        if (!mask) return 0u;
                        int shift = __builtin_ctzl(mask);
                        unsigned long max = mask >> shift;
                        return static_cast<unsigned>(((p & mask) >> shift) * 255 / max);
                    };
                    to[col] = 0xFF000000u | channel(image->red_mask) << 16 | channel(image->green_mask) << 8 |
                              channel(image->blue_mask);
                }
            }
        }
        XDestroyImage(image);
        return true;
    }

    // X windows with alpha hold colours already multiplied by it; this divides it out again,
    // rounding to nearest. Alpha 128 with a stored 64 gives (64 * 255 + 64) / 128 = 128. Alpha 0
    // would divide by zero and has no colour to recover.
    static std::uint32_t Unpremultiply(std::uint32_t p) {
        const std::uint32_t a = p >> 24;
        if (a == 255) return p;
        if (a == 0) return 0;
        // A colour greater than its alpha would pass 255 and spill into the neighbouring channel,
        // so it is capped.
        auto un = [a](std::uint32_t c) { return std::min<std::uint32_t>(255, (c * 255 + a / 2) / a); };
        return a << 24 | un((p >> 16) & 0xFF) << 16 | un((p >> 8) & 0xFF) << 8 | un(p & 0xFF);
    }

    std::unique_ptr<X11Connection> m_x;
    // in the order of the names in the constructor
    struct Atoms {
        // Filled by memcpy from an array of atoms, so it may hold nothing but Atom members.
        Atom wmCheck, clientListStacking, clientList, netWmName, utf8String, windowType, typeNormal, typeDialog, wmState,
            skipTaskbar, stateHidden, maximizedVert, maximizedHorz, pid, wmIcon, icccmState, activeWindow;
    } m_atoms{};
    bool m_composite = false;
};

}  // namespace

// Null when there is no display to open; otherwise the caller owns the result, which owns its
// connection.
std::unique_ptr<IDesktopWindows> CreateX11DesktopWindows() {
    std::unique_ptr<X11Connection> x = X11Connection::Open();
    if (!x) return nullptr;
    return std::make_unique<X11DesktopWindows>(std::move(x));
}

}  // namespace win32
