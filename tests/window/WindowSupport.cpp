/*
 * Supports window tests on a private X server: it starts Xvfb and points DISPLAY at it, drives the
 * wxWidgets event loop by hand, and asks the X server directly about top-level windows, their
 * shape and position, and the screen's pixels. Each X query opens its own connection through
 * OpenDisplay, and the DisplayPtr deleter closes it when the function returns. Screenshots are
 * saved under an artifacts folder and named after the running gtest case.
 */
#include "window/WindowSupport.h"

// Before X11, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include <wx/app.h>
#include <wx/evtloop.h>

namespace quarnel::test {

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr OpenDisplay() {
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) throw std::runtime_error("cannot open the X display");
    return display;
}

}  // namespace

// With -displayfd, Xvfb chooses a free display number and writes it to the pipe once it accepts
// connections, so the read loop below blocks until the server is ready. If exec fails, the child
// exits with 127 without writing anything.
Xvfb::Xvfb() {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(ready[0]);
        const std::string fd = std::to_string(ready[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    // The read stops at a newline or at EOF. EOF comes when no process holds the write end any
    // more, because the parent has already closed its own copy. A failed fork or exec therefore
    // leaves the number empty.
    char c;
    while (::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(ready[0]);
    if (pid_ < 0 || number.empty()) throw std::runtime_error("Xvfb did not start");
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
}

// Reaping with waitpid makes sure the server has exited and left no zombie before the next Xvfb
// starts.
Xvfb::~Xvfb() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

// Dispatches only what is already pending, without blocking, then makes one idle pass. This needs
// an active wx event loop.
void PumpPending() {
    wxTheApp->ProcessPendingEvents();
    while (wxEventLoopBase::GetActive()->Pending()) wxEventLoopBase::GetActive()->Dispatch();
    wxTheApp->ProcessIdle();
}

// The condition is checked before each round, and each round waits at most 10 ms for an event, so
// the deadline can be overshot by about one round. With a zero timeout, done is checked once.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto* loop = static_cast<wxGUIEventLoop*>(wxEventLoopBase::GetActive());
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        wxTheApp->ProcessPendingEvents();
        loop->DispatchTimeout(10);
        wxTheApp->ProcessIdle();
    }
    return true;
}

// Looks only at direct children of the root window that are viewable and whose WM_NAME equals
// title. It returns the first match, or 0 if there is none.
unsigned long FindTopLevel(const std::string& title) {
    const DisplayPtr display = OpenDisplay();
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    XQueryTree(display.get(), DefaultRootWindow(display.get()), &root, &parent, &children, &count);
    unsigned long found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes;
        char* name = nullptr;
        if (XGetWindowAttributes(display.get(), children[i], &attributes) && attributes.map_state == IsViewable &&
            XFetchName(display.get(), children[i], &name) && name != nullptr && title == name)
            found = children[i];
        // The name is freed whether or not it matched.
        if (name != nullptr) XFree(name);
    }
    if (children != nullptr) XFree(children);
    return found;
}

// The rectangles are relative to the window's origin, and the result is empty when the server
// returns none.
std::vector<wxRect> ShapeRectangles(unsigned long window) {
    const DisplayPtr display = OpenDisplay();
    int count = 0, ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(display.get(), window, ShapeBounding, &count, &ordering);
    std::vector<wxRect> shape;
    for (int i = 0; i < count; ++i)
        shape.emplace_back(rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height);
    if (rectangles != nullptr) XFree(rectangles);
    return shape;
}

wxPoint ScreenPosition(unsigned long window) {
    const DisplayPtr display = OpenDisplay();
    int x = 0, y = 0;
    Window child;
    // If the translation fails, the position stays at (0, 0).
    XTranslateCoordinates(display.get(), window, DefaultRootWindow(display.get()), 0, 0, &x, &y, &child);
    return {x, y};
}

wxImage GrabScreen() {
    const DisplayPtr display = OpenDisplay();
    const Window root = DefaultRootWindow(display.get());
    XWindowAttributes attributes;
    XGetWindowAttributes(display.get(), root, &attributes);
    XImage* shot = XGetImage(display.get(), root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (shot == nullptr) throw std::runtime_error("cannot read the screen");
    wxImage image(attributes.width, attributes.height);
    // Read the rows straight when they hold 32-bit pixels (Xvfb's at depth 24):
    // a pixel at a time through the library takes seconds on a busy machine,
    // and the cases that wait for a picture grab the screen again and again.
    unsigned char* rgb = image.GetData();
    // In the direct path, each little-endian 32-bit pixel stores blue, green and red in its low
    // three bytes. For example, bytes 10 20 30 assemble to 0x302010, which gives red 0x30, green
    // 0x20 and blue 0x10. Both paths take red from bits 16 to 23.
    const bool direct = shot->bits_per_pixel == 32 && shot->byte_order == LSBFirst;
    for (int y = 0; y < attributes.height; ++y) {
        // Rows are stepped by bytes_per_line because it can exceed four bytes times the width when
        // rows are padded.
        const auto* row = reinterpret_cast<const unsigned char*>(shot->data) + y * shot->bytes_per_line;
        for (int x = 0; x < attributes.width; ++x, rgb += 3) {
            const unsigned long pixel =
                direct ? static_cast<unsigned long>(row[4 * x] | row[4 * x + 1] << 8 | row[4 * x + 2] << 16)
                       : XGetPixel(shot, x, y);
            rgb[0] = (pixel >> 16) & 0xFF;
            rgb[1] = (pixel >> 8) & 0xFF;
            rgb[2] = pixel & 0xFF;
        }
    }
    XDestroyImage(shot);
    return image;
}

std::string ScreenshotFolder() {
    return QUARNEL_ARTIFACTS_DIR "/window";
}

// Pumps first so that pending repaints reach the server before the grab.
void KeepScreenshot(const std::string& part) {
    PumpPending();
    KeepScreenshot(GrabScreen(), part);
}

// Produces Suite.Test.png, or Suite.Test-part.png when part is given. This must run inside a test,
// because current_test_info is only set there. A failed save counts as a non-fatal test failure.
void KeepScreenshot(const wxImage& screen, const std::string& part) {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    if (!part.empty()) name += "-" + part;
    std::filesystem::create_directories(ScreenshotFolder());
    const std::string path = ScreenshotFolder() + "/" + name + ".png";
    if (!screen.SaveFile(path, wxBITMAP_TYPE_PNG)) ADD_FAILURE() << "cannot keep the screenshot " << path;
    std::printf("screenshot %s.png in %s\n", name.c_str(), ScreenshotFolder().c_str());
}

}  // namespace quarnel::test
