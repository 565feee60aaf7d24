// QuarnelUpdater: the launcher players start from the game client's folder.
// It reads no command line; its settings are _settings.ini in the current
// folder or beside the executable, and its pictures are in assets/ beside
// the executable.
#include <wx/app.h>
#include <wx/msgdlg.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "launcher/window/UnitMain.h"
#include "platform/FileSys.h"

using namespace quarnel;

namespace {

wxString Text(const std::string& utf8) {
    return wxString::FromUTF8(utf8.data(), utf8.size());
}

TFMainSetup DefaultSetup() {
    TFMainSetup setup;
    setup.assetsDir = ExtractFileDir(ProgramPath()) + "/assets/";
    setup.messageBox = [](const std::string& text, long style) {
        wxMessageBox(Text(text), kApplicationTitle, wxOK | style);
    };
    setup.makeWorker = [](std::shared_ptr<TMainThreadQueue> mainThread, TUpdateView& view) {
        return std::make_unique<GFilesThread>(std::move(mainThread), view);
    };
    return setup;
}

class TQuarnelApp : public wxApp {
public:
    // The toolkit's own option parsing is left out: no command line is read.
    bool OnInit() override {
        SetAppName(kApplicationTitle);
        SetAppDisplayName(kApplicationTitle);
        try {
            auto* form = new TFMain(DefaultSetup());
            form->Show();
        } catch (const std::exception& error) {
            wxMessageBox(Text(ErrorBoxText(error.what())), kApplicationTitle, wxOK | wxICON_STOP);
            return false;
        }
        return true;
    }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(TQuarnelApp);

int main(int argc, char** argv) {
    const int result = wxEntry(argc, argv);
    // The window is gone for the player; a run it cancelled has a moment to
    // stop its downloads and say so in its log. The window has cut it off
    // from everything it shared, so one that takes longer is left to the exit.
    TThread::WaitForRuns(std::chrono::seconds(2));
    std::fflush(nullptr);
    std::_Exit(result);
}
