// The window's costs on a display: cutting the 800 x 599 background into
// the window's shape, and the time from the program's start to the first
// paint of the window (the news page's own load comes a second later).
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/image.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "launcher/window/UnitMain.h"
#include "settings/Settings.h"

using namespace quarnel;
using Clock = std::chrono::steady_clock;

namespace {

// Initialised before main runs, so the first-paint time includes the toolkit's start-up.
const Clock::time_point kStart = Clock::now();

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes a copy; with an even count it picks the upper middle, e.g. index 15 of the 30 shape
// timings.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the toolkit's events until done holds.
template <typename Done>
void Pump(Done done) {
    // The loop made active in main is a wxGUIEventLoop, so the cast holds.
    auto* loop = static_cast<wxGUIEventLoop*>(wxEventLoopBase::GetActive());
    while (!done()) {
        wxTheApp->ProcessPendingEvents();
        // Waits at most 5 ms for an event, so done is checked again at least that often.
        loop->DispatchTimeout(5);
    }
}

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(wxApp);

int main(int argc, char** argv) {
    // Fails when the toolkit cannot open a display.
    if (!wxEntryStart(argc, argv)) {
        std::fputs("window_bench: needs a display\n", stderr);
        return 1;
    }
    // Registered before the window exists, so PNG images can be loaded.
    wxImage::AddHandler(new wxPNGHandler);
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);

    // A client folder whose settings need no first-run set-up.
    const auto folder = std::filesystem::temp_directory_path() / ("quarnel-window-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "_settings.ini") << "[main]\r\nInstalled=1\r\n";
    // Settings are read from _settings.ini in the current folder.
    std::filesystem::current_path(folder);

    TFMainSetup setup;
    setup.assetsDir = QUARNEL_ASSETS_DIR;
    setup.messageBox = [](const std::string& text, long) { std::fprintf(stderr, "window_bench: %s\n", text.c_str()); };
    auto* form = new TFMain(setup);
    bool painted = false;
    // Skip lets the window's own paint handling still run after painted is set.
    form->Bind(wxEVT_PAINT, [&painted](wxPaintEvent& event) {
        painted = true;
        event.Skip();
    });
    form->Show();
    Pump([&] { return painted; });
    const double firstPaint = Milliseconds(Clock::now() - kStart);

    const wxBitmap& picture = form->Image1;
    std::vector<double> region, shaped;
    // Each of 30 rounds times WindowShape alone as region, and WindowShape plus SetShape as
    // shaped.
    for (int i = 0; i < 30; ++i) {
        const auto begin = Clock::now();
        const wxRegion shape = WindowShape(picture);
        const auto built = Clock::now();
        form->SetShape(shape);
        const auto applied = Clock::now();
        region.push_back(Milliseconds(built - begin));
        shaped.push_back(Milliseconds(applied - begin));
    }

    std::printf("window shape of the 800x599 background: %.2f ms (region %.2f ms; target 20 ms)\n", Median(shaped),
                Median(region));
    std::printf("window start to first paint: %.0f ms (target 400 ms)\n", firstPaint);
    form->Close(true);
    // Close(true) forces the close; pumping until no top-level window remains destroys the window
    // before the settings are released and the folder is removed.
    Pump([&] { return wxTopLevelWindows.empty(); });
    ReleaseSettings();
    // Leaves the folder so it can be removed.
    std::filesystem::current_path("/");
    std::filesystem::remove_all(folder);
    wxEntryCleanup();
    return 0;
}
