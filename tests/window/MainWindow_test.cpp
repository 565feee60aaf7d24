/*
 * Drives the launcher's main window TFMain inside the test process, on the X server of the tests:
 * its layout, X shape and buttons, dragging, the first-run desktop entry, settings errors, how
 * runs start and what their reports show, closing during a run, and Play. MainWindowTest gives
 * each test a client folder as working directory and its own HOME, records message boxes as text
 * instead of showing them, and gives every run a worker from makeWorker. That worker is a
 * ScriptedWorker that records its launch parameters and then runs the test's script, or the
 * program's own GFilesThread when realWorker is set. Scripts run on the worker's thread and may
 * block in WaitForRelease until the test, or TearDown, lets them go on.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>
#include <wx/webview.h>

#include "launcher/window/UnitMain.h"
#include "platform/Exceptions.h"
#include "platform/FileLock.h"
#include "settings/Profile.h"
#include "settings/Settings.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"
#include "support/WorkerHarness.h"
#include "text/Translate.h"
#include "window/WindowSupport.h"

using namespace quarnel;
using namespace quarnel::test;
using Strings = std::vector<std::string>;

namespace {

// The text the window shows when no _settings.ini is found; tests compare it with the " [plain]"
// tag that Open's message hook adds.
constexpr const char* kMissing = "ОШИБКА: _settings.ini Не найден!";

// A worker's launch parameters, as it saw them when its run began.
struct Launch {
    // Copied from the worker's own fields at the start of its script, so they show what the window
    // set before starting it.
    std::string updatesUrl;
    bool force;
    int32_t backup;
    int32_t revision;
};

class MainWindowTest : public ::testing::Test {
protected:
    // HOME points at the fixture's home for the whole test, so desktop entries and user-dirs.dirs
    // are read and written there; TearDown puts the old value back.
    void SetUp() override {
        if (const char* home = std::getenv("HOME")) savedHome = home;
        ::setenv("HOME", home.Path().c_str(), 1);
        std::filesystem::create_directory(home.Path() / "Desktop");
    }
    // The order matters: the window is closed and waited for first; only then are blocked scripts
    // let go, so their later calls find the window gone; WaitForAll joins every worker thread
    // before the fixture's members, which the scripts use, are destroyed.
    void TearDown() override {
        // form is a wxWeakRef, so it turns null once wx has destroyed the window, and the wait
        // below ends there.
        if (form) form->Close(true);
        EXPECT_TRUE(PumpUntil([this] { return !form; }));
        {
            // Let every worker that is still waiting go on to its end.
            std::lock_guard lock(mutex);
            release = true;
        }
        // They use this fixture; the window is gone, so none waits on this thread.
        TThread::WaitForAll();
        ::setenv("HOME", savedHome.c_str(), 1);
        ReleaseSettings();
    }

    void Settings(const std::string& text) { client.Write("_settings.ini", text); }

    // Each message box becomes its text plus a tag for its icon, " [stop]", " [plain]", or " [?]"
    // for any other style, appended to boxes. Returns the shown window; form follows it and turns
    // null when it is destroyed.
    TFMain& Open() {
        TFMainSetup setup;
        setup.assetsDir = QUARNEL_ASSETS_DIR;
        setup.messageBox = [this](const std::string& text, long style) {
            boxes.push_back(text + (style == wxICON_STOP ? " [stop]" : style == wxICON_NONE ? " [plain]" : " [?]"));
        };
        setup.makeWorker = [this](std::shared_ptr<TMainThreadQueue> mainThread,
                                  TUpdateView& view) -> std::unique_ptr<GFilesThread> {
            // With realWorker set, the program's own GFilesThread is built and handed to
            // realWorker to be set up before its run, for example with a MayWriteFolder that
            // refuses.
            if (realWorker) {
                auto worker = std::make_unique<GFilesThread>(std::move(mainThread), view);
                realWorker(*worker);
                return worker;
            }
            // The script member is read when the run begins, not when the worker is made, so a
            // test can change script between two runs of one window.
            return std::make_unique<ScriptedWorker>(std::move(mainThread), view, [this](ScriptedWorker& w) {
                {
                    // Under mutex, because the test thread reads launches while workers append to
                    // it.
                    std::lock_guard lock(mutex);
                    launches.push_back({w.UpdatesUrl, w.ForceFullCheck, w.BackupEnabled, w.LocalRevision});
                }
                script(w);
            });
        };
        form = new TFMain(std::move(setup));
        form->Show();
        return *form;
    }

    // Counted under mutex, since worker threads may append at the same moment.
    size_t Launches() {
        std::lock_guard lock(mutex);
        return launches.size();
    }

    // For a worker's script: blocks until the test lets it go on.
    void WaitForRelease() {
        // Polls with yield rather than waiting on a condition variable; release is only ever set
        // to true, so once let go, every later wait in the test returns at once.
        while (true) {
            {
                std::lock_guard lock(mutex);
                if (release) return;
            }
            std::this_thread::yield();
        }
    }
    void Release() {
        std::lock_guard lock(mutex);
        release = true;
    }

    // "?" is returned when the key is absent, so a test expecting "?" expects the key never to
    // have been written.
    std::string Setting(const char* key) { return GetProfileString("main", key, "?", client / "_settings.ini"); }

    // Keeps the open window as the player sees it now.
    void Screenshot(const std::string& part = {}) {
        // The window must be on the X server under its title before Update forces a repaint and
        // the picture is kept under the name part.
        EXPECT_TRUE(PumpUntil([] { return FindTopLevel(kApplicationTitle) != 0; }));
        form->Update();
        KeepScreenshot(part);
    }

    TempDir client;
    TempDir home;
    // Members are built in the order declared, so client exists before current makes its folder
    // the working directory.
    CurrentDir current{client.Path()};
    std::string savedHome;
    wxWeakRef<TFMain> form;
    Strings boxes;
    // The default run does nothing and ends at once.
    std::function<void(ScriptedWorker&)> script = [](ScriptedWorker&) {};
    // When set, the window gets the program's own worker, made ready by it.
    std::function<void(GFilesThread&)> realWorker;
    // Guards launches and release, which worker threads and the test thread share.
    std::mutex mutex;
    std::vector<Launch> launches;
    bool release = false;
};

wxColour Pixel(const wxImage& image, const wxPoint& at) {
    return {image.GetRed(at.x, at.y), image.GetGreen(at.x, at.y), image.GetBlue(at.x, at.y)};
}

}  // namespace

// Every widget is a direct child of the window, wholly inside its shape and free of the others;
// the status line, gauges and captions keep their relative places; the labels have their texts and
// colours; and the buttons start lit.
TEST_F(MainWindowTest, EveryWidgetLiesOnThePictureApartFromTheOthers) {
    Settings("[main]\nInstalled=1\n");
    TFMain& f = Open();
    EXPECT_EQ(f.GetTitle(), "Brennox");
    EXPECT_EQ(f.GetClientSize(), f.Image1.GetSize()) << "the window is its picture";
    // WebBrowser1 is made only after the first paint, so it stays null until events have been
    // served.
    ASSERT_TRUE(PumpUntil([&] { return f.WebBrowser1 != nullptr; })) << "the browser starts after the first paint";
    const wxRegion& shape = f.Shape();
    ASSERT_FALSE(shape.IsEmpty());
    const struct {
        const char* name;
        wxWindow* widget;
    } widgets[] = {
        {"status line", f.Label3}, {"file caption", f.Label1}, {"file gauge", f.Gauge1},
        {"total caption", f.Label2}, {"total gauge", f.Gauge2}, {"play", f.ImgBtn1},
        {"check", f.ImgBtn2}, {"cancel", f.ImgBtn3}, {"close", f.ImgBtn4},
        {"news panel", f.Panel1},
    };
    for (const auto& w : widgets) {
        SCOPED_TRACE(w.name);
        const wxRect rect = w.widget->GetRect();
        EXPECT_EQ(w.widget->GetParent(), &f);
        EXPECT_FALSE(rect.IsEmpty());
        // Wholly inside the shape: no part hangs over a hole, where the
        // desktop shows through and nothing of the window can be seen or hit.
        EXPECT_EQ(shape.Contains(rect), wxInRegion) << rect.x << "," << rect.y << " " << rect.width << "x"
                                                    << rect.height;
        for (const auto& other : widgets) {
            // Comparing addresses in the array skips the widget itself and the pairs already
            // tried, so each of the 45 pairs of ten widgets is checked once.
            if (&other <= &w) continue;
            EXPECT_FALSE(rect.Intersects(other.widget->GetRect())) << "overlaps the " << other.name;
        }
    }

    // The status line sits above the gauges and spans them; each caption
    // stands on its gauge's row, to its left.
    const wxRect status = f.Label3->GetRect(), file = f.Gauge1->GetRect(), total = f.Gauge2->GetRect();
    EXPECT_LE(status.GetBottom(), file.GetTop());
    EXPECT_LT(file.GetBottom(), total.GetTop());
    EXPECT_EQ(file.GetLeft(), total.GetLeft());
    EXPECT_EQ(file.GetWidth(), total.GetWidth());
    EXPECT_TRUE(file.GetLeft() <= status.GetLeft() && status.GetRight() <= file.GetRight());
    // Each caption is paired with the rectangle of the gauge it names.
    for (const auto& [caption, gauge] : {std::pair{f.Label1, file}, std::pair{f.Label2, total}}) {
        const wxRect rect = caption->GetRect();
        EXPECT_LT(rect.GetRight(), gauge.GetLeft());
        EXPECT_TRUE(rect.GetTop() <= gauge.GetBottom() && gauge.GetTop() <= rect.GetBottom())
            << "on its gauge's row";
        // Measured in the label's own font, so the whole caption fits its width.
        EXPECT_LE(caption->GetTextExtent(caption->GetLabel()).x, rect.width) << "the caption is not cut";
    }

    EXPECT_EQ(f.Label3->GetLabel().utf8_string(), "... Загрузка ...");
    EXPECT_EQ(f.Label1->GetLabel().utf8_string(), "Загрузка файла");
    EXPECT_EQ(f.Label2->GetLabel().utf8_string(), "Общий прогресс");
    EXPECT_TRUE(f.Label3->GetFont().IsOk());
    EXPECT_EQ(f.Label3->GetForegroundColour(), wxColour(0x5E, 0x7F, 0x8F));
    EXPECT_EQ(f.Label1->GetForegroundColour(), wxColour(0x85, 0x9D, 0xB3));
    EXPECT_EQ(f.Label2->GetForegroundColour(), wxColour(0x85, 0x9D, 0xB3));

    // The news panel waits hidden for the page; the browser in it fills it,
    // so none of the panel's own background shows around the page.
    EXPECT_FALSE(f.Panel1->IsShown());
    EXPECT_EQ(f.WebBrowser1->GetParent(), f.Panel1);
    // The browser's rectangle covers the panel's whole client area.
    EXPECT_TRUE(f.WebBrowser1->GetRect().Contains(wxRect(f.Panel1->GetClientSize())));
    // Timer1 ticks every 1000 ms; a tick starts the automatic run, which
    // TheTimerStartsOneAutomaticRunOnce follows.
    EXPECT_TRUE(f.Timer1.IsRunning());
    EXPECT_EQ(f.Timer1.GetInterval(), 1000);
    // Picture is what a button shows, Pic and PicUp its two states; the lit one is shown first,
    // and both share a size, so lighting a button moves nothing.
    for (const TImgBtn* button : {f.ImgBtn1, f.ImgBtn2, f.ImgBtn3, f.ImgBtn4}) {
        EXPECT_TRUE(button->Supported);
        EXPECT_TRUE(button->Picture().IsSameAs(button->PicUp())) << "lit when the window opens";
        EXPECT_TRUE(button->Pic().IsSameAs(button->PicDown()));
        EXPECT_FALSE(button->Pic().IsSameAs(button->PicUp()));
        EXPECT_EQ(button->PicUp().GetSize(), button->Pic().GetSize()) << "lighting moves nothing";
    }
    Screenshot();
}

TEST_F(MainWindowTest, EachButtonShowsItsPictureAndTakesTheClickWhereItIsDrawn) {
    Settings("[main]\nInstalled=1\n");
    TFMain& f = Open();
    // Stopped so no automatic run begins while the buttons are clicked.
    f.Timer1.Stop();
    ASSERT_TRUE(PumpUntil([&] { return FindTopLevel("Brennox") != 0; }));
    std::string clicked;
    const struct {
        const char* name;
        TImgBtn* button;
    } buttons[] = {{"play", f.ImgBtn1}, {"check", f.ImgBtn2}, {"cancel", f.ImgBtn3}, {"close", f.ImgBtn4}};
    // b refers to an element of buttons, which outlives every click, so the captured reference
    // stays good.
    for (const auto& b : buttons) b.button->OnClick = [&clicked, &b] { clicked = b.name; };
    const wxPoint start = f.GetPosition();
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.name);
        // The picture is drawn from the button's corner and clipped to it.
        const wxRect rect = b.button->GetRect();
        // The drawn picture's rectangle, from the button's corner at the picture's size, clipped
        // to the button.
        const wxRect drawn = wxRect(rect.GetPosition(), b.button->Picture().GetSize()).Intersect(rect);
        ASSERT_FALSE(drawn.IsEmpty());
        // Its corners and its middle, in the window.
        const wxPoint points[] = {drawn.GetTopLeft(), drawn.GetBottomRight(), drawn.GetTopRight(),
                                  drawn.GetBottomLeft(), drawn.GetPosition() + drawn.GetSize() / 2};

        const wxImage picture = b.button->Picture().ConvertToImage();
        EXPECT_TRUE(PumpUntil(
            [&] {
                const wxImage screen = GrabScreen();
                return std::ranges::all_of(points, [&](const wxPoint& at) {
                    // Window points go to the screen through ClientToScreen; the picture is
                    // indexed from drawn's top-left.
                    return Pixel(screen, f.ClientToScreen(at)) == Pixel(picture, at - drawn.GetPosition());
                });
            }))
            << "the picture is on the screen";

        // A real press and release through the X server at each point.
        for (const wxPoint& at : points) {
            clicked.clear();
            // The move is served before the press, so the window has seen the pointer arrive
            // before the button goes down.
            wxUIActionSimulator pointer;
            pointer.MouseMove(f.ClientToScreen(at));
            PumpPending();
            pointer.MouseClick();
            EXPECT_TRUE(PumpUntil([&] { return !clicked.empty(); })) << at.x << "," << at.y;
            EXPECT_EQ(clicked, b.name) << at.x << "," << at.y;
        }
    }
    EXPECT_FALSE(f.DragActive);
    // A press on a button must not start a drag, so the window stays where it was.
    EXPECT_EQ(f.GetPosition(), start) << "a click on a button never drags the window";
    Screenshot();
}

// The shape the X server holds for the window has as many pixels as the window's picture has
// non-white ones, leaves the top-left corner out, and the window sits centred on the display.
TEST_F(MainWindowTest, TheXShapeIsThePicturesNonKeyPixels) {
    Settings("[main]\nInstalled=1\n");
    TFMain& f = Open();
    unsigned long window = 0;
    ASSERT_TRUE(PumpUntil([&] { return (window = FindTopLevel("Brennox")) != 0; }));
    std::vector<wxRect> shape;
    // Waits for more than one rectangle, as the picture's holes need, so the shape has reached the
    // X server before it is measured.
    ASSERT_TRUE(PumpUntil([&] { return (shape = ShapeRectangles(window)).size() > 1; }));

    const wxImage picture = f.Image1.ConvertToImage();
    int64_t opaque = 0, area = 0;
    for (int y = 0; y < picture.GetHeight(); ++y)
        for (int x = 0; x < picture.GetWidth(); ++x)
            opaque += Pixel(picture, {x, y}) != *wxWHITE;
    bool cornerIn = false;
    for (const wxRect& rect : shape) {
        area += static_cast<int64_t>(rect.width) * rect.height;
        cornerIn = cornerIn || rect.Contains(0, 0);
    }
    EXPECT_EQ(area, opaque);
    EXPECT_FALSE(cornerIn);
    // Centred means half of the display's leftover width and height on each side.
    const wxSize margin = (wxGetDisplaySize() - f.GetSize()) / 2;
    EXPECT_EQ(ScreenPosition(window), wxPoint(margin.x, margin.y)) << "centred";
    Screenshot();
}

TEST_F(MainWindowTest, AnyButtonOnTheBareBackgroundDragsTheWindow) {
    Settings("[main]\nInstalled=1\n");
    TFMain& f = Open();
    const auto middle = [](const wxWindow* widget) {
        const wxRect rect = widget->GetRect();
        return rect.GetPosition() + rect.GetSize() / 2;
    };
    // Halfway between the window's top and the news panel, over the picture
    // and no widget.
    const wxPoint bare(middle(f.Panel1).x, f.Panel1->GetRect().GetTop() / 2);
    ASSERT_EQ(f.Shape().Contains(bare), wxInRegion);
    // No child covers the point, so events there belong to the window itself.
    for (const wxWindow* child : f.GetChildren()) ASSERT_FALSE(child->GetRect().Contains(bare));
    const struct {
        const char* what;
        wxEventType down, up;
        wxPoint at;
        bool drags;
    } cases[] = {
        {"left", wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, bare, true},
        {"middle", wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP, bare, true},
        {"right", wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP, bare, true},
        {"on a label", wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, middle(f.Label1), false},
        {"on a gauge", wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, middle(f.Gauge1), false},
        {"on a button", wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, middle(f.ImgBtn1), false},
    };
    // Synthetic mouse events go straight to the window's handlers, not through the X server;
    // positions are in window coordinates.
    auto send = [&](wxEventType type, const wxPoint& at) {
        wxMouseEvent event(type);
        event.SetPosition(at);
        event.SetEventObject(&f);
        f.ProcessWindowEvent(event);
    };
    // For a drag case: the press at the bare point starts a drag; a motion 25 right and 10 up
    // moves the window by (25, -10); the next motion is at the grabbed point again in the moved
    // window's coordinates, so the window must stay put. For a press on a widget, moved equals
    // start and neither motion moves it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const wxPoint start = f.GetPosition();
        send(c.down, c.at);
        EXPECT_EQ(f.DragActive, c.drags);
        send(wxEVT_MOTION, c.at + wxPoint(25, -10));
        const wxPoint moved = c.drags ? start + wxPoint(25, -10) : start;
        EXPECT_EQ(f.GetPosition(), moved);
        // The grabbed point is back under the pointer: the pointer now sits
        // at the old client position again.
        send(wxEVT_MOTION, c.at + wxPoint(25, -10) - (moved - start));
        EXPECT_EQ(f.GetPosition(), moved);
        send(c.up, c.at);
        EXPECT_FALSE(f.DragActive);
        // After the release, a motion of (40, 40) must leave the window where it is.
        send(wxEVT_MOTION, c.at + wxPoint(40, 40));
        EXPECT_EQ(f.GetPosition(), moved) << "no drag after the release";
    }
}

// The first start writes Installed=1 and an executable desktop entry named after LinkName; the
// next start sees the marker and writes no entry.
TEST_F(MainWindowTest, FirstRunMarksTheSettingsAndPutsAnEntryOnTheDesktop) {
    // Key written in lower case and with spaces around "=", yet taken as Installed=0: the entry is
    // made and Installed reads 1 afterwards.
    Settings("[main]\ninstalled = 0\nLinkName=Quarnel Online\n");
    Open();
    EXPECT_EQ(Setting("Installed"), "1");
    const auto entry = home.Path() / "Desktop" / "Quarnel Online.desktop";
    ASSERT_TRUE(std::filesystem::exists(entry));
    const std::string text = home.Read("Desktop/Quarnel Online.desktop");
    // The program running the window is the test binary itself, so that is what Exec must name.
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"" + program + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nPath=" + client.Path().string() + "/\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nComment=Quarnel\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nName=Quarnel Online\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=" QUARNEL_ASSETS_DIR "quarnel.png\n"), std::string::npos) << text;
    // The owner's execute bit is set on the entry.
    EXPECT_NE(std::filesystem::status(entry).permissions() & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
    EXPECT_TRUE(boxes.empty());

    // The next start finds the marker and leaves the desktop alone.
    form->Close(true);
    ASSERT_TRUE(PumpUntil([this] { return !form; }));
    // The entry is removed so that the second start would be seen writing it again.
    std::filesystem::remove(entry);
    Open();
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(MainWindowTest, FirstRunFollowsTheUsersDesktopFolderAndSkipsAnEmptyName) {
    // The desktop folder comes from XDG_DESKTOP_DIR with $HOME expanded, here a Cyrillic folder
    // name.
    home.Write(".config/user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n");
    std::filesystem::create_directory(home.Path() / "Рабочий стол");
    Settings("[main]\nInstalled=0\n");
    Open();
    EXPECT_TRUE(std::filesystem::exists(home.Path() / "Рабочий стол" / "Quarnel.desktop")) << "LinkName's default";
    form->Close(true);
    ASSERT_TRUE(PumpUntil([this] { return !form; }));

    std::filesystem::remove_all(home.Path() / "Рабочий стол");
    std::filesystem::create_directory(home.Path() / "Рабочий стол");
    // An empty LinkName still marks the run, but no entry is written.
    Settings("[main]\nInstalled=0\nLinkName=\n");
    Open();
    EXPECT_EQ(Setting("Installed"), "1");
    EXPECT_TRUE(std::filesystem::is_empty(home.Path() / "Рабочий стол"));
}

// No _settings.ini is written: the window shows exactly one plain message, starts neither its
// timer nor a worker, loads no settings, creates no settings file, and closes by itself.
TEST_F(MainWindowTest, MissingSettingsShowTheMessageAndEnd) {
    TFMain& f = Open();
    EXPECT_EQ(boxes, Strings{std::string(kMissing) + " [plain]"});
    EXPECT_FALSE(f.Timer1.IsRunning());
    EXPECT_FALSE(f.Shape().IsEmpty()) << "the window is shaped all the same";
    EXPECT_TRUE(PumpUntil([this] { return !form; })) << "the window closes by itself";
    EXPECT_EQ(Launches(), 0u);
    EXPECT_FALSE(SettingsList);
    EXPECT_FALSE(std::filesystem::exists(client / "_settings.ini"));
}

TEST_F(MainWindowTest, AFailingMarkerWriteKeepsThePictureAndTheWindowRunning) {
    Settings("[main]\nInstalled=0\n");
    // No file may grow, so the marker write fails, even for root.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit none = saved;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
    TFMain& f = Open();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);
    // The failed write is shown once as a stop message; the window keeps running with its timer.
    EXPECT_EQ(boxes, Strings{"Unable to write to " + client / "_settings.ini" + ". [stop]"});
    EXPECT_FALSE(f.Shape().IsEmpty()) << "the window keeps its picture";
    EXPECT_FALSE(std::filesystem::exists(home.Path() / "Desktop" / "Quarnel.desktop"));
    EXPECT_TRUE(f.Timer1.IsRunning());
    Screenshot();
}

TEST_F(MainWindowTest, ARunThatCannotBeginSaysWhyAndLeavesPlay) {
    Settings("[main]\nInstalled=1\nNewsUrl=about:blank\nUpdatesUrl=http://127.0.0.1:1/up\n");
    const struct {
        bool readOnly;
        const char* status;
    } cases[] = {
        {false, "Another update is running in this folder"},
        {true, "Cannot write to this folder: run the game from a writable folder or as its owner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // For the busy case otherRun holds update.lock as another launcher would; it is let go
        // when the loop's iteration ends.
        std::optional<TFileLock> otherRun;
        if (c.readOnly) realWorker = [](GFilesThread& w) { w.MayWriteFolder = [](const std::string&) { return false; }; };
        else {
            realWorker = [](GFilesThread&) {};
            otherRun.emplace(client / "update.lock");
        }
        TFMain& f = Open();
        // Called directly, so the run starts without waiting for the timer's tick.
        f.Timer1Timer();
        ASSERT_TRUE(PumpUntil([&] { return !f.WorkerRunning(); }));
        // Serves what the worker's end queued for the window, so the status line shows it.
        PumpPending();
        EXPECT_EQ(f.Label3->GetLabel(), c.status);
        EXPECT_TRUE(f.ImgBtn1->IsShown()) << "Play";
        EXPECT_TRUE(f.ImgBtn2->IsShown());
        EXPECT_FALSE(f.Shape().IsEmpty());
        EXPECT_TRUE(boxes.empty());
        Screenshot(c.readOnly ? "read-only" : "busy");
        form->Close(true);
        ASSERT_TRUE(PumpUntil([this] { return !form; }));
    }
}

TEST_F(MainWindowTest, AConversionErrorStopsTheWorkerStartAndIsShown) {
    // AtRevision is not a whole number; its conversion fails before any worker is made.
    Settings("[main]\nInstalled=1\nNewsUrl=about:blank\nAtRevision=12abc\n");
    TFMain& f = Open();
    f.Timer1Timer();
    // The conversion's words, then the key and the file they are about.
    const std::string box = "'12abc' is not a valid integer value (AtRevision in " + client / "_settings.ini" + ") [stop]";
    EXPECT_EQ(boxes, Strings{box});
    const std::string cause = "AtRevision in " + client / "_settings.ini" + " is not a whole number: '12abc'";
    EXPECT_EQ(f.ProgressFigures->GetLabel().utf8_string(), cause);
    EXPECT_NE(f.ProgressFigures->GetToolTipText().utf8_string().find("update.log"), std::string::npos);
    const std::string log = client.Read("update.log");
    EXPECT_NE(log.find("failed: " + cause + "\n"), std::string::npos) << log;
    Screenshot();
    EXPECT_FALSE(f.Timer1.IsRunning());
    EXPECT_EQ(f.Label3->GetLabel(), "");
    EXPECT_TRUE(f.ImgBtn1->IsShown());
    EXPECT_TRUE(f.ImgBtn2->IsShown());
    EXPECT_FALSE(f.WorkerRunning());

    // A run of another launcher in the folder keeps its log to itself.
    const TFileLock otherRun(client / "update.lock");
    f.ImgBtn2Click();
    EXPECT_EQ(boxes, (Strings{box, box}))
        << "the full check fails alike";
    EXPECT_EQ(f.ProgressFigures->GetLabel().utf8_string(), cause);
    EXPECT_EQ(client.Read("update.log"), log);
    // Queued events are served first, so a worker started late would be counted.
    PumpPending();
    EXPECT_EQ(Launches(), 0u);
}

// An address of another scheme would fail every run as a dead connection;
// it is the settings that are wrong, and the window says so before any run.
TEST_F(MainWindowTest, AnUpdateAddressThatIsNotHttpIsASettingsProblem) {
    // The update address is checked before any run; a scheme other than http or https stops the
    // start with a stop message and a line in update.log.
    Settings("[main]\nInstalled=1\nNewsUrl=about:blank\nUpdatesUrl=ftp://files.example/game/\n");
    TFMain& f = Open();
    f.Timer1Timer();
    const std::string cause = "UpdatesUrl in " + client / "_settings.ini" +
                              " is 'ftp://files.example/game/', which is not an http:// or https:// address";
    EXPECT_EQ(boxes, Strings{cause + ". [stop]"});
    EXPECT_EQ(f.ProgressFigures->GetLabel().utf8_string(), cause);
    EXPECT_NE(client.Read("update.log").find("failed: " + cause + "\n"), std::string::npos);
    EXPECT_FALSE(f.WorkerRunning());
    PumpPending();
    EXPECT_EQ(Launches(), 0u);
}

TEST_F(MainWindowTest, TheTimerStartsOneAutomaticRunOnce) {
    // AtRevision=$1F is read as hexadecimal: 0x1F = 31, as checked below; CreateBackup=1 arrives
    // as BackupEnabled 1.
    Settings("[main]\nInstalled=1\nUpdatesUrl=http://127.0.0.1:1/up\nCreateBackup=1\nAtRevision=$1F\n");
    script = [](ScriptedWorker&) { throw EInOutError("the run fails at once"); };
    TFMain& f = Open();
    // Waits for one launch that has ended; on a timeout the streamed state tells which part was
    // missing.
    ASSERT_TRUE(PumpUntil([&] { return Launches() == 1 && !f.WorkerRunning(); }))
        << Launches() << " " << f.WorkerRunning() << " " << f.Timer1.IsRunning() << " " << boxes.size();
    // After its one start the timer is off, so no second automatic run follows the failed one.
    EXPECT_FALSE(f.Timer1.IsRunning());
    std::lock_guard lock(mutex);
    EXPECT_EQ(launches[0].updatesUrl, "http://127.0.0.1:1/up");
    // A run started by the timer is not a forced full check.
    EXPECT_FALSE(launches[0].force);
    EXPECT_EQ(launches[0].backup, 1);
    EXPECT_EQ(launches[0].revision, 31);
    EXPECT_TRUE(boxes.empty()) << "a failed run is not the window's error";
}

// A script drives the widgets through the channel while its run is under way, and the test checks
// them on screen; more starts while the run is held wait and start nothing, and after the release
// the buttons, status and stored revision show the run's end.
TEST_F(MainWindowTest, TheChannelDrivesTheWidgetsAndASecondStartWaitsForTheRun) {
    Settings("[main]\nInstalled=1\nAtRevision=7\n");
    std::atomic<bool> hidden = false;
    script = [&](ScriptedWorker& w) {
        w.HideButtons();
        w.StatusText = "Проверка файлов";
        w.ShowStatus();
        // GaugeSelector 0 is the file gauge: maximum 200, value 200, so a full fill of 430 pixels;
        // selector 1 is the total gauge at 1 of 4, so 430 / 4 = 107.
        w.GaugeSelector = 0;
        w.GaugeValue = 200;
        w.SetGaugeMax();
        w.GaugeValue = 200;
        w.SetFileProgress();
        w.GaugeSelector = 1;
        w.GaugeValue = 4;
        w.SetGaugeMax();
        w.GaugeValue = 1;
        w.SetTotalProgress();
        hidden = true;
        WaitForRelease();
        w.LocalRevision = 9;
        w.StoreRevision();
        w.StatusText = "Все файлы были обновлены";
        w.ShowStatus();
        w.ShowButtons();
    };
    TFMain& f = Open();
    f.Timer1.Stop();
    f.ImgBtn2Click();
    // Both the script's flag and a status on the label are needed before the widgets are
    // inspected.
    ASSERT_TRUE(PumpUntil([&] { return hidden.load() && f.Label3->GetLabel() != ""; }));
    PumpPending();
    EXPECT_FALSE(f.ImgBtn1->IsShown());
    EXPECT_FALSE(f.ImgBtn2->IsShown());
    EXPECT_TRUE(f.ImgBtn3->IsShown());
    EXPECT_TRUE(f.ImgBtn4->IsShown());
    EXPECT_EQ(f.Label3->GetLabel().utf8_string(), "Проверка файлов");
    EXPECT_EQ(f.Gauge(TUpdateView::FileGauge).MaxValue(), 200);
    EXPECT_EQ(f.Gauge1->FillWidth(), 430);
    EXPECT_EQ(f.Gauge2->FillWidth(), 430 / 4);

    // The bars as drawn, in their colours on black.
    f.Update();
    PumpPending();
    const wxImage screen = GrabScreen();
    // A screen point x pixels into the gauge, halfway down its height.
    const auto onGauge = [](const TGauge* gauge, int x) {
        return gauge->GetScreenPosition() + wxPoint(x, gauge->GetSize().GetHeight() / 2);
    };
    // The file bar, full, is drawn blue at x 200; the total bar is red at 50, inside its 107-pixel
    // fill, and black at 300, past it.
    EXPECT_EQ(Pixel(screen, onGauge(f.Gauge1, 200)), wxColour(0x3E, 0x5B, 0x96));
    EXPECT_EQ(Pixel(screen, onGauge(f.Gauge2, 50)), wxColour(0x8E, 0x41, 0x49));
    EXPECT_EQ(Pixel(screen, onGauge(f.Gauge2, 300)), *wxBLACK);
    KeepScreenshot(screen);

    // A full check and a timer tick while the run is held start no second worker.
    f.ImgBtn2Click();
    f.Timer1Timer();
    PumpPending();
    EXPECT_EQ(Launches(), 1u) << "no second run while one is under way";

    Release();
    ASSERT_TRUE(PumpUntil([&] { return !f.WorkerRunning(); }));
    EXPECT_TRUE(f.ImgBtn1->IsShown());
    EXPECT_TRUE(f.ImgBtn2->IsShown());
    EXPECT_EQ(f.Label3->GetLabel().utf8_string(), "Все файлы были обновлены");
    EXPECT_EQ(Setting("AtRevision"), "9");
    // The loaded settings still hold the 7 the window read; storing the revision wrote 9 to the
    // file only.
    EXPECT_EQ((*SettingsList)[AtRevisionSlot], "7");
    std::lock_guard lock(mutex);
    // A run started by the check button is a forced full check.
    EXPECT_TRUE(launches[0].force);
    EXPECT_EQ(launches[0].revision, 7);
}

// Under the overall gauge, in room the layout leaves free: the bytes
// fetched of the bytes queued, the speed and the time left, in the player's
// language, as the run's reports tell them.
TEST_F(MainWindowTest, ARunStartsFromTheRevisionTheRunBeforeItStored) {
    // The first run starts at 0 and stores 1; the second run of the same window must begin at 1.
    Settings("[main]\nInstalled=1\nAtRevision=0\n");
    script = [](ScriptedWorker& w) {
        w.LocalRevision = 1;
        w.StoreRevision();
    };
    TFMain& f = Open();
    f.Timer1.Stop();
    f.ImgBtn2Click();
    ASSERT_TRUE(PumpUntil([&] { return !f.WorkerRunning(); }));
    // Replaced between the runs, so the second run stores nothing of its own.
    script = [](ScriptedWorker&) {};
    f.ImgBtn2Click();
    ASSERT_TRUE(PumpUntil([&] { return Launches() == 2 && !f.WorkerRunning(); }));
    EXPECT_EQ(Setting("AtRevision"), "1");
    std::lock_guard lock(mutex);
    EXPECT_EQ(launches[0].revision, 0);
    EXPECT_EQ(launches[1].revision, 1) << "the second run of the window starts where the first one ended";
}

// While files download, the total bar follows the report's bytes rather than the channel's file
// count; once the run is done, the channel's gauge is drawn again.
TEST_F(MainWindowTest, TheOverallBarFollowsTheBytesWhileFilesCome) {
    Settings("[main]\nInstalled=1\n");
    TFMain& f = Open();
    f.Timer1.Stop();
    // The channel counts files: one of five handled.
    f.SetGaugeMax(TUpdateView::TotalGauge, 4);
    f.SetGaugeProgress(TUpdateView::TotalGauge, 1);
    ASSERT_EQ(f.Gauge2->FillWidth(), 430 * 25 / 100);
    TRunProgressReport report;
    report.phase = TRunPhase::Downloading;
    report.filesDone = 1;
    report.filesQueued = 5;
    report.bytesQueued = 100'000'000;
    report.bytesDone = 80'000'000;
    f.Progress(report);
    // 80,000,000 of 100,000,000 bytes: 430 * 80 / 100 = 344 pixels, though only one file of five
    // is done.
    EXPECT_EQ(f.Gauge2->FillWidth(), 430 * 80 / 100) << "the bar moves by bytes";
    report.phase = TRunPhase::Done;
    report.succeeded = true;
    f.SetGaugeProgress(TUpdateView::TotalGauge, 0);
    f.Progress(report);
    EXPECT_EQ(f.Gauge2->FillWidth(), 0) << "past the downloads the channel's gauge is drawn again";
}

// The line under the gauges sits in its fixed rectangle in the captions' colour and shows byte
// counts, speed and time left from the reports; at the end it shows the totals, a run's cause when
// there is one, and the first report of a new run.
TEST_F(MainWindowTest, TheFiguresUnderTheGaugesFollowTheProgressReports) {
    Settings("[main]\nInstalled=1\n");
    TFMain& f = Open();
    f.Timer1.Stop();
    const wxRect figures(127, 553, 430, 13);
    EXPECT_EQ(f.ProgressFigures->GetRect(), figures);
    EXPECT_EQ(f.ProgressFigures->GetForegroundColour(), f.Label1->GetForegroundColour());
    EXPECT_EQ(f.ProgressFigures->GetLabel(), "");
    for (const wxWindow* child : f.GetChildren()) {
        if (child == f.ProgressFigures) continue;
        EXPECT_FALSE(child->GetRect().Intersects(figures)) << child->GetName();
    }
    EXPECT_TRUE(wxRect(f.GetClientSize()).Contains(figures));

    // Reports as the channel hands them over, each with its time.
    const auto start = TRunProgress::Clock::time_point{std::chrono::hours(1)};
    TRunProgressReport report;
    report.phase = TRunPhase::Downloading;
    report.filesQueued = 40;
    report.bytesQueued = 120'000'000;
    report.bytesDone = 12'300'000;
    report.at = start;
    SetUiLanguage(TLanguage::Russian);
    // The first report gives no speed yet: 12,300,000 bytes are shown as 12.3 МБ, so megabytes are
    // of 1,000,000 bytes.
    f.Progress(report);
    EXPECT_EQ(f.ProgressFigures->GetLabel().utf8_string(), "12.3 МБ из 120.0 МБ");
    report.bytesDone = 14'400'000;
    report.lineBytes = 2'100'000;
    report.at = start + std::chrono::seconds(1);
    f.Progress(report);
    // The remaining 105.6 MB at 2.1 MB/s take just over 50 seconds, which the label shows as 0:51.
    EXPECT_EQ(f.ProgressFigures->GetLabel().utf8_string(), "14.4 МБ из 120.0 МБ · 2.1 МБ/с · осталось 0:51");
    // The longest such line still fits its label.
    EXPECT_LE(f.ProgressFigures->GetTextExtent(f.ProgressFigures->GetLabel()).GetWidth(), figures.GetWidth());
    Screenshot("russian");
    SetUiLanguage(TLanguage::English);
    f.Progress(report);
    EXPECT_EQ(f.ProgressFigures->GetLabel().utf8_string(), "14.4 MB of 120.0 MB · 2.1 MB/s · 0:51 left");
    report.phase = TRunPhase::Done;
    report.succeeded = true;
    report.bytesDone = 120'000'000;
    report.at = start + std::chrono::seconds(50);
    // The done report shows only the totals, with no speed or time left.
    f.Progress(report);
    EXPECT_EQ(f.ProgressFigures->GetLabel().utf8_string(), "120.0 MB of 120.0 MB");
    // A failed run says why in the same place, and where to read more.
    report.succeeded = false;
    report.cause = "a.pak is missing on the update server (HTTP 404). Tell the game's service.";
    f.Progress(report);
    EXPECT_EQ(f.ProgressFigures->GetLabel().utf8_string(), report.cause);
    EXPECT_NE(f.ProgressFigures->GetToolTipText().utf8_string().find("update.log"), std::string::npos);
    Screenshot("cause");
    // So does a run that did not fail but left the hosts file as it was.
    report.succeeded = true;
    report.cause = "pkexec got no permission (status 127): start the polkit service and an authentication agent";
    f.Progress(report);
    EXPECT_EQ(f.ProgressFigures->GetLabel().utf8_string(), report.cause);
    EXPECT_NE(f.ProgressFigures->GetToolTipText().utf8_string().find("update.log"), std::string::npos);

    // A new run starts from nothing, and its worker's reports reach the label.
    std::atomic<bool> reported = false;
    // Checking(120, 3000, "Game.bin") reports 120 of 3000 files checked; the script then holds the
    // run until the test has read the label.
    script = [&](ScriptedWorker& w) {
        TRunProgressReport checking = TRunProgressReport::Checking(120, 3000, "Game.bin");
        w.ReportProgress(checking, true);
        reported = true;
        WaitForRelease();
    };
    // Set before the click, so the worker's report is drawn in Russian.
    SetUiLanguage(TLanguage::Russian);
    f.ImgBtn2Click();
    ASSERT_TRUE(PumpUntil([&] { return reported.load(); }));
    PumpPending();
    EXPECT_EQ(f.ProgressFigures->GetLabel().utf8_string(), "Проверено файлов: 120 из 3000");
    Release();
    ASSERT_TRUE(PumpUntil([&] { return !f.WorkerRunning(); }));
    // Put back so the language does not carry into later tests.
    SetUiLanguage(TLanguage::English);
}

// Cancel during a run closes the window at once and releases the loaded settings; the held script,
// let go afterwards, gets EUiClosed from StoreRevision and AtRevision is never written.
TEST_F(MainWindowTest, ClosingDuringARunIsImmediateAndTheWorkerNeverReturns) {
    Settings("[main]\nInstalled=1\n");
    std::atomic<bool> started = false, cut = false, ended = false;
    script = [&](ScriptedWorker& w) {
        w.HideButtons();
        started = true;
        WaitForRelease();
        try {
            w.LocalRevision = 5;
            w.StoreRevision();
        } catch (const EUiClosed&) {
            cut = true;
        }
        ended = true;
    };
    TFMain& f = Open();
    f.Timer1.Stop();
    f.ImgBtn2Click();
    ASSERT_TRUE(PumpUntil([&] { return started.load(); }));
    f.ImgBtn3Click();
    EXPECT_FALSE(SettingsList) << "released on close";
    ASSERT_TRUE(PumpUntil([this] { return !form; }));
    Release();
    ASSERT_TRUE(PumpUntil([&] { return ended.load(); }));
    EXPECT_TRUE(cut);
    // The settings had no AtRevision, and "?" shows it is still absent.
    EXPECT_EQ(Setting("AtRevision"), "?");
}

// The close stops the run; the worker, cut off, goes on reporting as a run
// that ends does, after the window is gone, and never reaches it.
TEST_F(MainWindowTest, ClosingWhileTheWorkerFloodsTheChannelStopsTheRunAndTheWorkerNeverTouchesTheWindow) {
    // The script floods the channel until the close stops its run; then, held until the window is
    // gone, it makes 1000 more rounds of gauge updates, and every one cut off throws EUiClosed
    // instead of reaching the window.
    Settings("[main]\nInstalled=1\n");
    std::atomic<bool> flooding = false, stopped = false, ended = false;
    std::atomic<int> cutOff = 0;
    script = [&](ScriptedWorker& w) {
        w.GaugeSelector = 0;
        // A maximum of 2^30, so the values i sent stay below it.
        w.GaugeValue = 1 << 30;
        w.SetGaugeMax();
        for (int i = 0; !w.Terminated(); ++i) {
            try {
                w.GaugeValue = i;
                w.SetFileProgress();
                w.StatusText = "Загрузка " + std::to_string(i);
                w.ShowStatus();
            } catch (const EUiClosed&) {
                // The close may come between the stop and the next look at it.
            }
            flooding = true;
        }
        stopped = true;
        WaitForRelease();
        // Each round counts at most once, whichever of its two calls throws first.
        for (int i = 0; i < 1000; ++i) {
            try {
                w.GaugeValue = i;
                w.SetFileProgress();
                w.SetTotalProgress();
            } catch (const EUiClosed&) {
                ++cutOff;
            }
        }
        ended = true;
    };
    TFMain& f = Open();
    f.Timer1.Stop();
    f.ImgBtn2Click();
    ASSERT_TRUE(PumpUntil([&] { return flooding.load(); }));
    f.ImgBtn4Click();
    ASSERT_TRUE(PumpUntil([this] { return !form; }));
    EXPECT_TRUE(PumpUntil([&] { return stopped.load(); })) << "the close did not stop the run";
    Release();
    ASSERT_TRUE(PumpUntil([&] { return ended.load(); }));
    // At least one call must have been cut off with EUiClosed.
    EXPECT_GT(cutOff.load(), 0);
}

TEST_F(MainWindowTest, TheNewsPanelShowsOnlyForTheNewsPage) {
    TestHttpServer server;
    server.Respond("/news.html", 200, "<html><body style='background:#123456'>Новости</body></html>",
                   "text/html; charset=utf-8");
    Settings("[main]\nInstalled=1\nNewsUrl=" + server.Url("/news.html") + "\n");
    script = [](ScriptedWorker&) {};
    TFMain& f = Open();
    // The browser's first completed load, the blank page it starts with, must not show the panel.
    f.WebBrowser1NavigateComplete2();
    EXPECT_FALSE(f.Panel1->IsShown()) << "the blank page the browser starts with";
    // The tick loads the news page; the panel shows once that load completes.
    f.Timer1Timer();
    ASSERT_TRUE(PumpUntil([&] { return f.Panel1->IsShown(); }));
    EXPECT_TRUE(boxes.empty());
    Screenshot();
}

TEST_F(MainWindowTest, PlayStartsTheGameWithItsWordsInItsFolderAndCloses) {
    // A stand-in for wine that tells where and with what it ran.
    TempDir tools;
    // Writes its working directory and its arguments to "$1.ran", beside the program it was asked
    // to run.
    tools.Write("wine", "#!/bin/sh\n{ pwd; echo \"$@\"; } > \"$1.ran\"\n");
    ::chmod((tools / "wine").c_str(), 0755);
    // tools comes first on PATH, so this wine is found before any other.
    const std::string savedPath = std::getenv("PATH");
    ::setenv("PATH", (tools.Path().string() + ":" + savedPath).c_str(), 1);
    // Writes its working directory and each argument in brackets to ran, in the folder it runs in,
    // so bin/ran shows it was started in bin.
    client.Write("bin/game", "#!/bin/sh\n{ pwd; for w in \"$@\"; do echo \"[$w]\"; done; } > ran\n");
    ::chmod((client / "bin/game").c_str(), 0755);
    client.Write("bin/my game", "#!/bin/sh\npwd > ran\n");
    ::chmod((client / "bin/my game").c_str(), 0755);
    // The file starts with the "MZ" signature of Windows programs, so it is run through wine, from
    // the client folder.
    client.Write("Game.exe", std::string("MZ\x90\0", 4));
    client.Write("readme.txt", "not a program");

    const std::string appDir = client.Path().string() + "/";
    const auto missing = [&](const std::string& path) {
        return Strings{"The game's program " + appDir + path +
                       " is missing: check RunCustom in _settings.ini or repair the game's files. [stop]"};
    };
    const struct {
        const char* runCustom;
        const char* report;  // the file the program writes, empty for none
        std::string reported;
        Strings boxes;
        bool closes;
    } cases[] = {
        {"bin\\game", "bin/ran", appDir + "bin\n", {}, true},
        {"bin\\game -windowed \"two words\" a\\\"b", "bin/ran", appDir + "bin\n[-windowed]\n[two words]\n[a\"b]\n", {},
         true},
        // Quotes around the whole value are the settings file's, and go.
        {"\"bin\\my game\" -windowed", "bin/ran", appDir + "bin\n", {}, true},
        {"Game.exe -opengl", "Game.exe.ran", client.Path().string() + "\n" + appDir + "Game.exe -opengl\n", {}, true},
        // Nothing starts: the player is told why, and can still play once it is mended.
        {"bin\\absent -windowed", "", "", missing("bin/absent"), false},
        {"readme.txt", "", "",
         {"The game's program " + appDir + "readme.txt may not be run: make it executable. [stop]"}, false},
        {"missing\\game", "", "", missing("missing/game"), false},
    };
    // Backslashes in RunCustom become "/", double quotes group words, \" gives a quote inside a
    // word, and quotes around the whole value are dropped; the program starts in its own folder
    // and the window closes. A missing or non-executable program shows a stop message and the
    // window stays.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runCustom);
        boxes.clear();
        // bin/ran is emptied for each case, so an earlier case's report cannot satisfy this one.
        client.Write("bin/ran", "");
        Settings(std::string("[main]\nInstalled=1\nRunCustom=") + c.runCustom + "\n");
        Open().ImgBtn1Click();
        EXPECT_EQ(boxes, c.boxes);
        // A zero timeout makes PumpUntil only check once, so the cases that stay open pass as soon
        // as form is still there.
        EXPECT_EQ(PumpUntil([this] { return !form; }, std::chrono::seconds(c.closes ? 30 : 0)), c.closes);
        // An empty report name means no program is expected to run.
        if (*c.report != '\0') {
            ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(client / c.report); }));
            ASSERT_TRUE(PumpUntil([&] { return client.Read(c.report) == c.reported; })) << client.Read(c.report);
        }
        // A full check started after a failed Play still works on the client folder.
        EXPECT_EQ(std::filesystem::current_path(), client.Path());
        if (form) form->Close(true);
        ASSERT_TRUE(PumpUntil([this] { return !form; }));
    }
    ::setenv("PATH", savedPath.c_str(), 1);
}

TEST_F(MainWindowTest, PlayThatStartsNothingSaysWhatToDoInThePlayersLanguage) {
    // No wine anywhere on PATH.
    TempDir tools;
    // PATH holds only an empty folder, so wine cannot be found.
    const std::string savedPath = std::getenv("PATH");
    ::setenv("PATH", tools.Path().c_str(), 1);
    // 64 bytes that are no script, marked executable; the window tells the player to install wine
    // for them too.
    std::string noise(64, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 37 + 11);
    client.Write("bin/noise", noise);
    ::chmod((client / "bin/noise").c_str(), 0755);
    // As copied from a Windows disk: no execute bit.
    client.Write("Game.exe", std::string("MZ\x90\0", 4));
    // A cause with no advice of its own.
    std::filesystem::create_symlink("loop", client / "bin/loop");

    const std::string appDir = client.Path().string() + "/";
    const struct {
        std::string runCustom;
        TLanguage language;
        std::string box;
    } cases[] = {
        {"bin\\noise", TLanguage::English,
         appDir + "bin/noise is a Windows program and this system cannot run it: install wine to play."},
        {"Game.exe -opengl", TLanguage::English,
         appDir + "Game.exe is a Windows program and this system cannot run it: install wine to play."},
        {"bin\\loop", TLanguage::English, "Cannot start " + appDir + "bin/loop: Too many levels of symbolic links."},
        {"", TLanguage::English, "RunCustom in _settings.ini names no program to start."},
        {"bin\\absent", TLanguage::Russian,
         "Программа игры " + appDir +
             "bin/absent не найдена: проверьте RunCustom в _settings.ini или восстановите файлы игры."},
        {"Game.exe", TLanguage::Russian,
         appDir + "Game.exe — программа для Windows, и эта система не может её запустить: установите wine, чтобы "
                  "играть."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runCustom);
        boxes.clear();
        Settings("[main]\nInstalled=1\nRunCustom=" + c.runCustom + "\n");
        SetUiLanguage(c.language);
        Open().ImgBtn1Click();
        // Put back right after the click, once the message has been shown in the case's language.
        SetUiLanguage(TLanguage::English);
        EXPECT_EQ(boxes, Strings{c.box + " [stop]"});
        // None of these causes closes the launcher.
        EXPECT_TRUE(form) << "the launcher stays open";
        form->Close(true);
        ASSERT_TRUE(PumpUntil([this] { return !form; }));
    }
    ::setenv("PATH", savedPath.c_str(), 1);
}

// ErrorBoxText adds "." to text ending in a plain word; texts ending in ".", "!" or ")" and the
// empty text are shown unchanged.
TEST(ErrorBox, AppendsAFullStopUnlessTheTextEndsAtOrBeforeOne) {
    const struct {
        const char* message;
        const char* shown;
    } cases[] = {
        {"Unable to write to x", "Unable to write to x."},
        {"Stream read error.", "Stream read error."},
        {"Done!", "Done!"},
        {"(a)", "(a)"},
        {"Ошибка", "Ошибка."},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorBoxText(c.message), c.shown) << c.message;
}
